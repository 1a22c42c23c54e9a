// The built cv-bgp executable, started for a test with a configuration and
// every file it writes inside the test's temporary folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/machine_slot.hpp"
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
// `env` added to (and winning over) the file locations. `launcher`, when
// given, runs first with the daemon's command line as its arguments and must
// exec it (so signals reach the daemon).
inline std::unique_ptr<Process> start_daemon(const TempDir& dir, const std::string& yaml,
                                             const std::map<std::string, std::string>& env = {},
                                             const std::vector<std::string>& launcher = {}) {
  hold_machine_slot(SlotKind::daemon);
  auto all = daemon_files(dir);
  for (const auto& [name, value] : env) all[name] = value;
  std::vector<std::string> args = launcher;
  for (auto a : {daemon_path(), std::string("-config"), dir.write("config.yaml", yaml)}) args.push_back(a);
  return std::make_unique<Process>(Process::Options{.args = std::move(args), .env = std::move(all)});
}

// A launcher that gives the daemon a private, empty /opt, so that its fixed
// folders there (the deployment keys) are the test's own.
inline std::vector<std::string> private_opt_launcher() {
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          "mount -t tmpfs tmpfs /opt && exec \"$0\" \"$@\""};
}

// As private_opt_launcher(), with a copy of the daemon's executable at
// "/opt/cv-bgp/cv-bgp", the file a central serves to edges. A test reaches
// that folder through /proc/<pid>/root.
inline std::vector<std::string> private_opt_with_executable_launcher() {
  return {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
          "mount -t tmpfs tmpfs /opt && mkdir /opt/cv-bgp && cp \"$0\" /opt/cv-bgp/cv-bgp && exec \"$0\" \"$@\""};
}

// Empty when private_opt_launcher() works here, else why not.
inline std::string private_opt_unavailable() {
  std::string out, err;
  auto launcher = private_opt_launcher();
  launcher.push_back("/bin/true");
  if (Process::run({.args = launcher}, &out, &err, std::chrono::seconds(10)) != 0)
    return "no private mount namespace here (root needed): " + err;
  return {};
}

}  // namespace cvbgp::test
