// The two guards in front of the protected routes. The page guard admits a
// signed-in operator and sends everyone else to "/login". The API guard
// admits an admin key in `X-CV-Admin-Key` or, without that header, a
// signed-in operator; it answers 401 otherwise, and 403 to a cookie-admitted
// change (POST, PUT, PATCH, DELETE) whose Origin is another site's. An
// admitted caller is left on the request as a SessionUser under kUserKey.
#pragma once

#include <memory>

#include "api/auth/admin_key_authenticator.hpp"
#include "api/auth/oauth_sign_in.hpp"
#include "http/handler.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kAdminKeyHeader = "X-CV-Admin-Key";

class AccessGuards {
 public:
  explicit AccessGuards(const SignIn& sign_in) : sign_in_(sign_in) {}

  // Set before serving; without one every admin key is refused.
  void set_machine_auth(std::shared_ptr<MachineAuthenticator> auth) { machine_auth_ = std::move(auth); }

  http::Middleware auth_page_middleware() const;
  http::Middleware auth_api_middleware() const;

 private:
  const SignIn& sign_in_;
  std::shared_ptr<MachineAuthenticator> machine_auth_;
};

}  // namespace cvbgp::api
