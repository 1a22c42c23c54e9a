// The two cookies of the sign-in, "oauth_state" and "bgp_session": HttpOnly,
// Path "/", SameSite=Lax, and Secure when the sign-in runs over https.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/response.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kStateCookie = "oauth_state";
inline constexpr std::string_view kSessionCookie = "bgp_session";
inline constexpr std::chrono::seconds kStateLifetime{600};

// The Set-Cookie value; `value` must already be escaped for a cookie.
std::string cookie_header(std::string_view name, std::string_view value, std::chrono::seconds max_age, bool secure);
// A cookie the browser drops at once.
std::string clearing_cookie_header(std::string_view name, bool secure);

// Adds a Set-Cookie header (several may stand in one answer).
void add_cookie(http::Response& res, std::string header);

}  // namespace cvbgp::api
