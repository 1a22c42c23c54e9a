/*
 * Builds the console's HTML answers. Both public functions pass their response through one header
 * helper, so the plain sign-in page carries the same headers as a rendered one.
 */
#include "api/console/console_page.hpp"

namespace cvbgp::api::console {
namespace {

http::Response with_console_headers(http::Response res) {
  res.set_header("Content-Security-Policy", kContentSecurityPolicy);
  res.set_header("X-Frame-Options", "DENY");
  return res;
}

}  // namespace

http::Response console_page(const http::TemplateSet* templates, http::Status status, std::string_view name,
                    const base::Json& data) {
  return with_console_headers(http::page(templates, status, name, data));
}

http::Response login_page(const http::TemplateSet* templates, const LoginPageData& data) {
  // A null set, a missing template and a failed render all fall through to the plain page, so
  // sign-in does not depend on the templates.
  if (templates && templates->contains("login.html")) {
    base::Json j = {{"Error", data.error}, {"Message", data.message}, {"HasOAuth", data.has_oauth}};
    if (auto body = templates->render("login.html", j))
      return with_console_headers(http::html(http::Status::ok, std::move(*body)));
  }
  return with_console_headers(plain_login_page(data));
}

}  // namespace cvbgp::api::console
