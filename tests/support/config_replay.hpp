// Runs one input through the config loader the way its fuzz target does;
// shared by the libFuzzer entry point and the corpus replay test. Leading
// lines "#! NAME=VALUE" (YAML comments) set environment variables, so the
// overrides and "${NAME}" references are reached too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace cvbgp::test {

inline void replay_config(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto vars = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (std::string_view rest = text; rest.starts_with("#! ");) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(3, end == std::string_view::npos ? std::string_view::npos : end - 3);
    if (auto eq = line.find('='); eq != std::string_view::npos)
      (*vars)[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  config::Environment env;
  env.lookup = [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars->find(name);
    if (it == vars->end()) return std::nullopt;
    return it->second;
  };
  env.executable_path = "/opt/cv-bgp-edge/cv-bgp";
  env.search_dirs.clear();
  (void)config::load_text(text, env);
}

}  // namespace cvbgp::test
