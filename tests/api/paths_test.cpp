/*
 * Checks how the server's file locations follow from three environment variables. Each case sets
 * or clears the variables through a scoped object, builds the paths while that object lives, and
 * compares the whole result with an expected record, so a path that moves by mistake fails as
 * surely as one that doesn't move. The variables belong to the whole process, so cases must run
 * one after another.
 */
#include "api/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvbgp::api {
namespace {

// Sets or unsets the three variables for one case, and restores them.
class Environment {
 public:
  Environment(std::optional<std::string> state, std::optional<std::string> history, std::optional<std::string> keys) {
    set(kStateEnv, state);
    set(kConfigHistoryEnv, history);
    set(kKeyDirEnv, keys);
  }
  // Runs at the end of each loop turn, so one case's values can't leak into the next.
  ~Environment() {
    for (auto* name : {kStateEnv, kConfigHistoryEnv, kKeyDirEnv}) ::unsetenv(name);
  }

 private:
  // An empty string is set as an empty variable, which differs from an unset one; the "empty is
  // unset" case depends on that difference.
  static void set(const char* name, const std::optional<std::string>& v) {
    if (v)
      ::setenv(name, v->c_str(), 1);
    else
      ::unsetenv(name);
  }
};

TEST(Paths, FromTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> state, history, keys;
    Paths want;
  };
  Paths defaults;
  defaults.state_file = "/opt/cv-bgp/state.json";
  defaults.config_history = "/opt/cv-bgp/config-history";
  defaults.key_dir = "/opt/cv-bgp/keys";
  defaults.deploy_key_dir = "/opt/cv-bgp/keys";
  defaults.release_dir = "/opt/cv-bgp/deployer-releases";

  // The release folder has no variable here and follows the state file's folder:
  // /srv/cv/state/central.json gives /srv/cv/state/deployer-releases.
  Paths moved_state = defaults;
  moved_state.state_file = "/srv/cv/state/central.json";
  moved_state.release_dir = "/srv/cv/state/deployer-releases";
  Paths moved_keys = defaults;
  moved_keys.key_dir = "/srv/keys";  // deployment keys stay
  Paths moved_history = defaults;
  moved_history.config_history = "/srv/history";

  const std::vector<Case> cases = {
      {"none set", std::nullopt, std::nullopt, std::nullopt, defaults},
      {"empty is unset", "", "", "", defaults},
      {"state moves releases", "/srv/cv/state/central.json", std::nullopt, std::nullopt, moved_state},
      {"key dir moves router keys only", std::nullopt, std::nullopt, "/srv/keys", moved_keys},
      {"config history", std::nullopt, "/srv/history", std::nullopt, moved_history},
  };
  for (const auto& c : cases) {
    Environment env(c.state, c.history, c.keys);
    EXPECT_EQ(Paths::from_environment(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace cvbgp::api
