// Where the admin server keeps its files, from the environment.
#pragma once

#include <string>

namespace cvbgp::api {

inline constexpr const char* kStateEnv = "CV_BGP_STATE";
inline constexpr const char* kConfigHistoryEnv = "CV_BGP_CONFIG_HISTORY";
inline constexpr const char* kKeyDirEnv = "CV_BGP_KEY_DIR";

struct Paths {
  std::string state_file = "/opt/cv-bgp/state.json";
  std::string config_history = "/opt/cv-bgp/config-history";
  std::string key_dir = "/opt/cv-bgp/keys";  // the managed routers' keys
  // The deployment engine's keys stay here whatever CV_BGP_KEY_DIR says.
  std::string deploy_key_dir = "/opt/cv-bgp/keys";
  std::string release_dir = "/opt/cv-bgp/deployer-releases";  // beside the state file
  // The executable that GET /update/binary serves and edges update from.
  std::string binary_file = "/opt/cv-bgp/cv-bgp";

  // The defaults, each moved by its variable when that is set and not empty.
  static Paths from_environment();
  // The paths of a state file at `state_file`, with the other two as given.
  static Paths with(std::string state_file, std::string config_history, std::string key_dir);

  friend bool operator==(const Paths&, const Paths&) = default;
};

}  // namespace cvbgp::api
