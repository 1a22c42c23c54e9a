// The deployer API's guard: a valid deployer key in "Authorization: Bearer"
// or "X-CV-Deployer-Key" admits the request, with the key under
// kDeployerKeyKey and a SessionUser of role "deployer" under kUserKey.
// There is no open mode: without a key nothing below "/api/deployer" opens,
// whatever the sign-in configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/auth/deployer_key_store.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kDeployerKeyHeader = "X-CV-Deployer-Key";
inline constexpr std::string_view kDeployerKeyRequired = "deployer key required";
inline constexpr std::string_view kDeployerKeyInvalid = "invalid or expired deployer key";

// After "Bearer " (exactly that, case-sensitive) the rest trimmed, even if
// nothing is left; otherwise X-CV-Deployer-Key as it stands.
std::string presented_deployer_key(const http::Request& req);

// The connection's address; from a peer listed in `trusted_proxies` the first
// address of X-Forwarded-For, else of X-Real-IP, when that header holds only
// addresses.
std::string client_address(const http::Request& req, const std::vector<std::string>& trusted_proxies);

// `keys` and `trusted_proxies` are read per request and must outlive the guard.
http::Middleware deployer_auth_middleware(DeployerKeyStore& keys, const std::vector<std::string>& trusted_proxies);

}  // namespace cvbgp::api
