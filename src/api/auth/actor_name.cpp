/*
 * Takes the author's name from values attached to the request earlier; the key is tested first,
 * since both can be present.
 */
#include "api/auth/actor_name.hpp"

#include "api/auth/deployer_key.hpp"
#include "api/auth/session_user.hpp"

namespace cvbgp::api {

std::string actor_name(const http::Request& req) {
  if (const auto* key = req.value<DeployerKey>(std::string(kDeployerKeyKey))) return key->name;
  if (const auto* user = req.value<SessionUser>(std::string(kUserKey))) return user->username;
  return "";
}

}  // namespace cvbgp::api
