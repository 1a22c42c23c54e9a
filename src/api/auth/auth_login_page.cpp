/*
 * Builds the plain sign-in page as one string and answers it with status 200. Error and message
 * appear only when set, and both pass through escape_html first.
 */
#include "api/auth/auth_login_page.hpp"

#include <fmt/format.h>

namespace cvbgp::api {

namespace {
// Works byte by byte, so UTF-8 sequences come through unchanged, while a<b becomes a&lt;b. Both
// kinds of quote are replaced as well, so the result also fits inside a quoted attribute.
std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

http::Response plain_login_page(const LoginPageData& data) {
  std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in - cv-bgp</title></head><body>";
  body += "<h1>cv-bgp</h1>";
  if (!data.error.empty()) body += fmt::format("<p class=\"error\">{}</p>", escape_html(data.error));
  if (!data.message.empty()) body += fmt::format("<p class=\"message\">{}</p>", escape_html(data.message));
  if (data.has_oauth) {
    body += "<p><a href=\"/oauth/start\">Sign in</a></p>";
  } else {
    body += "<p>Sign-in is not configured: set oauth.client_id, or use an admin key with the API.</p>";
  }
  body += "</body></html>";
  return http::html(http::Status::ok, std::move(body));
}

}  // namespace cvbgp::api
