// A deployer key as the deployer guard leaves it on the request under
// kDeployerKeyKey, beside the principal under "user".
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::api {

struct DeployerKey {
  std::string name;  // shown as the actor of what the key writes
};

inline constexpr std::string_view kDeployerKeyKey = "deployer_key";

}  // namespace cvbgp::api
