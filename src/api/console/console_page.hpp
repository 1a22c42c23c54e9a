// Console answers: a rendered page with the console's security headers, and
// the sign-in page from its template.
#pragma once

#include <string_view>

#include "api/auth/auth_login_page.hpp"
#include "base/json.hpp"
#include "http/response.hpp"
#include "http/templates.hpp"

namespace cvbgp::api::console {

// Only the daemon's own origin: nothing is fetched from public services.
// Scripts come from files only (no inline script or handler runs, so markup
// slipped into a page stays inert); inline styles are the pages' own; no
// page may be framed.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'none'";

// http::page() with the Content-Security-Policy and X-Frame-Options headers.
http::Response console_page(const http::TemplateSet* templates, http::Status status, std::string_view name,
                    const base::Json& data);

// "login.html" with `Error`, `Message` and `HasOAuth`; the plain page when
// the template is missing or fails to render.
http::Response login_page(const http::TemplateSet* templates, const LoginPageData& data);

}  // namespace cvbgp::api::console
