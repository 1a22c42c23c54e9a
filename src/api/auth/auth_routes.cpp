#include "api/auth/auth_routes.hpp"

#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/auth/deployer_guard.hpp"
#include "api/console/console_page.hpp"
#include "api/hub/ws_endpoint.hpp"
#include "crypto/random.hpp"
#include "http/client.hpp"

namespace cvbgp::api::auth {

AuthRoutes::AuthRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {
  // Without a random source no session could be trusted: random_bytes ends
  // the process rather than hand back a predictable key.
  const std::string fallback = crypto::random_bytes(32);
  config::OAuthConfig cfg = deps_.oauth;
  cfg.session_key_prefix = deps_.session_key_prefix;
  auto settings = OAuthSettings::from_config(cfg, fallback);
  // The console's login page when its template is there, else a plain one.
  auto render = [pages = deps_.pages](const LoginPageData& d) { return console::login_page(pages, d); };
  sign_in_ = std::make_unique<SignIn>(std::move(settings), std::make_shared<http::CurlClient>(), ctx.pool, render,
                                      &deps_.revocations);
  access_ = std::make_unique<AccessGuards>(*sign_in_);
}

void AuthRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  Guards guards = Guards::refuse_all();
  guards.console = access_->auth_page_middleware();
  guards.api = access_->auth_api_middleware();
  guards.deployer = deployer_auth_middleware(deps_.deployer_keys, deps_.trusted_proxies);
  routes.set_guards(std::move(guards));

  const SignIn* sign_in = sign_in_.get();
  routes.add(Access::public_route, Verb::get, "/login",
             [sign_in](http::Request& r) { return sign_in->handle_login(r); }, {.head_from_get = true});
  routes.add(Access::public_route, Verb::get, "/oauth/start",
             [sign_in](http::Request& r) { return sign_in->handle_oauth_start(r); });
  routes.add(Access::public_route, Verb::get, "/auth/callback",
             [sign_in](http::Request& r) { return sign_in->handle_oauth_callback(r); });
  WSHub* hub = &deps_.hub;
  const AreaContext* ctx = &ctx_;
  routes.add(Access::public_route, Verb::get, "/auth/logout",
             [sign_in, hub, ctx](http::Request& r) -> boost::asio::awaitable<http::Response> {
               // The token stays refused after the cookie is gone, whoever kept a copy,
               // and what it opened ends with it.
               if (auto ended = sign_in->end_session(r)) {
                 hub->close_session(*ended);
                 co_await ctx->slow_pool.run([ctx] { ctx->changed(); });
               }
               co_return sign_in->handle_logout(r);
             });
  const SessionRevocations* revocations = &deps_.revocations;
  routes.add(Access::websocket, Verb::get, "/ws", [hub, revocations](http::Request& r) {
    return handle_websocket(*hub, r, {.revocations = revocations});
  });
}

}  // namespace cvbgp::api::auth
