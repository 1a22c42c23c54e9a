// The admin server's sign-in routes, access guards and event stream.
#include <string>

#include "api/console/console_page.hpp"
#include "api/hub/hub_bgp_peers.hpp"
#include "api/server.hpp"
#include "api/hub/ws_endpoint.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

void Server::setup_auth() {
  using http::Verb;
  std::string fallback(reinterpret_cast<const char*>(fallback_session_key_.data()), fallback_session_key_.size());
  OAuthConfig cfg = oauth_;
  cfg.session_key_prefix = runtime_.session_key_prefix;
  auto settings = OAuthSettings::from_config(cfg, fallback);
  // The console's login page when its template is there, else a plain one.
  auto render = [this](const LoginPageData& d) { return console::login_page(page_templates(), d); };
  sign_in_ = std::make_unique<SignIn>(std::move(settings), std::make_shared<http::CurlClient>(), pool(), render);
  access_ = std::make_unique<AccessGuards>(*sign_in_);

  Guards guards = Guards::refuse_all();
  guards.console = access_->auth_page_middleware();
  guards.api = access_->auth_api_middleware();
  routes_.set_guards(std::move(guards));

  const SignIn* sign_in = sign_in_.get();
  routes_.add(Access::public_route, Verb::get, "/login",
              [sign_in](http::Request& r) { return sign_in->handle_login(r); }, {.head_from_get = true});
  routes_.add(Access::public_route, Verb::get, "/oauth/start",
              [sign_in](http::Request& r) { return sign_in->handle_oauth_start(r); });
  routes_.add(Access::public_route, Verb::get, "/auth/callback",
              [sign_in](http::Request& r) { return sign_in->handle_oauth_callback(r); });
  routes_.add(Access::public_route, Verb::get, "/auth/logout",
              [sign_in](http::Request& r) { return sign_in->handle_logout(r); });
  routes_.add(Access::websocket, Verb::get, "/ws", [this](http::Request& r) { return handle_websocket(ws_hub_, r); });
}

boost::asio::awaitable<void> Server::start_peer_broadcaster(base::Context ctx) {
  BgpPeerSource source(bgp_);
  PeerBroadcaster broadcaster(ws_hub_, source, pool());
  co_await broadcaster.run(std::move(ctx));
}

}  // namespace cvbgp::api
