// The built cv-bgp executable, started for a test with a configuration and
// every file it writes inside the test's temporary folder.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace cvbgp::test {

inline std::string daemon_path() { return binary_dir() + "/src/cmd/cv-bgp/cv-bgp"; }

// The state file, configuration archive and key folder, inside `dir`.
inline std::map<std::string, std::string> daemon_files(const TempDir& dir) {
  return {{"CV_BGP_STATE", dir.file("state.json")},
          {"CV_BGP_CONFIG_HISTORY", dir.file("config-history")},
          {"CV_BGP_KEY_DIR", dir.file("keys")}};
}

// Writes `yaml` as the configuration and starts the daemon on it, with
// `env` added to (and winning over) the file locations.
inline std::unique_ptr<Process> start_daemon(const TempDir& dir, const std::string& yaml,
                                             const std::map<std::string, std::string>& env = {}) {
  auto all = daemon_files(dir);
  for (const auto& [name, value] : env) all[name] = value;
  return std::make_unique<Process>(
      Process::Options{.args = {daemon_path(), "-config", dir.write("config.yaml", yaml)}, .env = std::move(all)});
}

}  // namespace cvbgp::test
