// Who may change a router: a signed-in administrator, an admin key whose
// name is listed in `admin.router_write_keys`, or a field deployer's key.
// Runs behind the class's guard, so the principal is already on the request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kRouterWriteGuard = "router_write";
inline constexpr std::string_view kRouterWriteRefused =
    "router changes need a signed-in administrator or an admin key listed in admin.router_write_keys";

inline constexpr std::string_view kConfigWriteRefused =
    "configuration changes need a signed-in administrator or an admin key listed in admin.router_write_keys";

// `write_keys` is read per request and must outlive the guard. The same
// guard keeps the configuration text, which could list a key itself there.
http::Middleware router_write_guard(const std::vector<std::string>& write_keys,
                                    std::string_view refusal = kRouterWriteRefused);

}  // namespace cvbgp::api
