// The access classes of the admin listener. Every route belongs to exactly
// one; a guarded class runs its guard before the handler.
#pragma once

#include <string_view>

#include "http/handler.hpp"

namespace cvbgp::api {

enum class Access {
  public_route,  // no guard
  websocket,     // "/ws": the API guard
  console,       // console pages: a session cookie, else a redirect to "/login"
  api,           // "/api": an admin key or a session cookie
  deployer,      // "/api/deployer": a deployer key
};

std::string_view access_name(Access access);

// One guard per guarded class. A guard that admits a request puts the acting
// principal into it under "user" and runs next(); otherwise it answers itself.
struct Guards {
  http::Middleware console;
  http::Middleware api;  // also in front of "/ws"
  http::Middleware deployer;

  // Until sign-in and the key checks are in place nothing is admitted: the
  // API and deployer classes answer 401 "authorization required", console
  // pages redirect to "/login".
  static Guards refuse_all();
};

}  // namespace cvbgp::api
