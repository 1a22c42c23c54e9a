/*
 * Formats the Set-Cookie text and adds it to a response; names and values go in exactly as given.
 */
#include "api/auth/auth_cookie.hpp"

#include <fmt/format.h>

#include <boost/beast/http/field.hpp>

namespace cvbgp::api {

std::string cookie_header(std::string_view name, std::string_view value, std::chrono::seconds max_age, bool secure) {
  return fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Lax{}", name, value, max_age.count(),
                     secure ? "; Secure" : "");
}

std::string clearing_cookie_header(std::string_view name, bool secure) {
  // Name and Path must match those of cookie_header, or the browser keeps the old cookie.
  return fmt::format("{}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax{}", name, secure ? "; Secure" : "");
}

void add_cookie(http::Response& res, std::string header) {
  res.headers.insert(boost::beast::http::field::set_cookie, header);
}

}  // namespace cvbgp::api
