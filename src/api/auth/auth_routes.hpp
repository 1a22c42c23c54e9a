// The sign-in area: the sign-in routes, the guards of the console and API
// access classes, and "/ws", the event stream's handshake behind the API guard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/auth/admin_key_authenticator.hpp"
#include "api/auth/deployer_key_store.hpp"
#include "api/auth/guard_access.hpp"
#include "api/auth/oauth_sign_in.hpp"
#include "api/auth/session_revocations.hpp"
#include "api/hub/hub.hpp"
#include "api/route_table.hpp"
#include "config/config.hpp"
#include "http/templates.hpp"

namespace cvbgp::api::auth {

class AuthRoutes {
 public:
  struct Deps {
    config::OAuthConfig oauth;
    // The fixed part of the session-signing key; empty: the built-in text.
    std::string session_key_prefix;
    const http::TemplateSet* pages;  // the console's login page; null: the plain one
    WSHub& hub;                      // "/ws" clients join it; outlives the routes
    SessionRevocations& revocations;  // sessions ended at logout; saved with the state file
    DeployerKeyStore& deployer_keys;  // what the deployer guard admits
    const std::vector<std::string>& trusted_proxies;  // `admin.trusted_proxies`, read per request
  };
  AuthRoutes(const AreaContext& ctx, Deps deps);
  AuthRoutes(const AuthRoutes&) = delete;
  AuthRoutes& operator=(const AuthRoutes&) = delete;

  // Sets the table's guards and registers the routes; `this` must outlive the table.
  void add_to(RouteTable& routes);

  // The admin-key authenticator, only with control-plane sync; without it every admin key is refused.
  void set_machine_auth(std::shared_ptr<MachineAuthenticator> auth) { access_->set_machine_auth(std::move(auth)); }

 private:
  const AreaContext& ctx_;
  Deps deps_;
  std::unique_ptr<SignIn> sign_in_;
  std::unique_ptr<AccessGuards> access_;
};

}  // namespace cvbgp::api::auth
