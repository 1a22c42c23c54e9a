/*
 * Picks the server's file locations, taking three of them from environment variables and the rest
 * from the defaults in Paths.
 */
#include "api/paths.hpp"

#include <cstdlib>
#include <filesystem>

namespace cvbgp::api {

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

std::string beside(const std::string& file, const char* name) {
  return (std::filesystem::path(file).parent_path() / name).string();
}

}  // namespace

Paths Paths::with(std::string state_file, std::string config_history, std::string key_dir) {
  // deploy_key_dir and binary_file keep their defaults, since no argument reaches them.
  Paths p;
  // Derived before state_file is moved from: "/data/state.json" gives "/data/deployer-releases".
  p.release_dir = beside(state_file, "deployer-releases");
  p.state_file = std::move(state_file);
  p.config_history = std::move(config_history);
  p.key_dir = std::move(key_dir);
  return p;
}

Paths Paths::from_environment() {
  const Paths d;
  return with(env_or(kStateEnv, d.state_file), env_or(kConfigHistoryEnv, d.config_history),
              env_or(kKeyDirEnv, d.key_dir));
}

}  // namespace cvbgp::api
