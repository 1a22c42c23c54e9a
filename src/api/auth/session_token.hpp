// The self-contained session token carried by the cookie "bgp_session":
// "id|username|role|expiry" (Unix seconds), ".", and the HMAC-SHA-256 of that
// payload under the signing key as 64 lower-case hexadecimal digits. The
// server keeps only the tokens that ended at logout (session_revocations).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/auth/session_user.hpp"
#include "base/error.hpp"

namespace cvbgp::api {

inline constexpr std::chrono::seconds kSessionLifetime{86400};

// A token for `user` that expires at `expiry_unix` (whole seconds).
std::string create_session_token(std::string_view key, const SessionUser& user, std::int64_t expiry_unix);

// A token that passed the checks below: its principal, its expiry and its signature.
struct SessionToken {
  SessionUser user;
  std::int64_t expiry_unix = 0;
  std::string signature;
};

// Checks in this order, the first failure wins: "invalid token format" (no
// "."), "invalid signature", "invalid payload" (not four fields), "session
// expired" (expiry before `now_unix`; equal still passes).
base::Result<SessionToken> read_session_token(std::string_view key, std::string_view token, std::int64_t now_unix);
// The same, the principal only.
base::Result<SessionUser> validate_session_token(std::string_view key, std::string_view token,
                                                 std::int64_t now_unix);

}  // namespace cvbgp::api
