// What the login page shows. The console renders it from its template; the
// plain page here stands in while no template is installed.
#pragma once

#include <functional>
#include <string>

#include "http/response.hpp"

namespace cvbgp::api {

struct LoginPageData {
  std::string error;    // query parameter `error`
  std::string message;  // query parameter `msg`
  bool has_oauth = false;
};

// Answers 200 with the page.
using LoginRenderer = std::function<http::Response(const LoginPageData&)>;

// A minimal page with every text escaped.
http::Response plain_login_page(const LoginPageData& data);

}  // namespace cvbgp::api
