/*
 * Builds the middleware that lets a request through to `next` by the role of its principal, and
 * answers 403 otherwise. Administrators and deployers pass by role alone; a machine principal also
 * needs a non-empty name in `write_keys`. Both parameters are kept by reference or view, so their
 * storage must outlive the middleware.
 */
#include "api/routers/router_write_guard.hpp"

#include <algorithm>

#include "api/auth/deployer_key.hpp"
#include "api/auth/session_user.hpp"

namespace cvbgp::api {

http::Middleware router_write_guard(const std::vector<std::string>& write_keys, std::string_view refusal) {
  return [&write_keys, refusal](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    const auto* user = req.value<SessionUser>(std::string(kUserKey));
    bool admitted = false;
    // Only the deployer guard sets the deployer role, below "/api/deployer".
    if (user && (user->role == kRoleAdmin || user->role == kRoleDeployer)) admitted = true;
    if (user && user->role == kRoleMachine && !user->username.empty())
      admitted = std::find(write_keys.begin(), write_keys.end(), user->username) != write_keys.end();
    if (!admitted) co_return http::error(http::Status::forbidden, refusal);
    co_return co_await next();
  };
}

}  // namespace cvbgp::api
