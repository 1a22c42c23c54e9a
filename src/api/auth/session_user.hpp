// The principal that an access guard admitted, left on the request under
// kUserKey for page data, actor names and handlers.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::api {

struct SessionUser {
  std::string id;        // "cv_<account number>", or "machine" for an admin key
  std::string username;  // profile or first name; for an admin key its name
  std::string role;      // "admin" or "machine"

  friend bool operator==(const SessionUser&, const SessionUser&) = default;
};

inline constexpr std::string_view kUserKey = "user";
// Beside it, for a caller admitted by the session cookie: the session's
// fingerprint (session_revocations.hpp), so that what it opens can end with it.
inline constexpr std::string_view kSessionKey = "session";
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleMachine = "machine";

}  // namespace cvbgp::api
