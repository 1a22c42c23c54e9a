// A running server with the sign-in routes, both guards and "/ws" in front of
// small probe handlers, the stand-in account service and an introspection
// stub: the access rules are tested over HTTP as a browser or curl meets them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "api/auth/guard_access.hpp"
#include "api/hub/hub.hpp"
#include "api/auth/oauth_sign_in.hpp"
#include "api/auth/session_revocations.hpp"
#include "api/hub/ws_endpoint.hpp"
#include "base/worker_pool.hpp"
#include "http/client.hpp"
#include "support/http_stub.hpp"
#include "support/oauth_provider.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::api::testing {

// One answer with every Set-Cookie header kept apart.
struct Fetched {
  int status = 0;
  std::string location;
  std::string body;
  std::vector<std::string> set_cookies;

  // The value of cookie `name` as set by this answer, nullopt when not set.
  std::optional<std::string> cookie(std::string_view name) const {
    for (const auto& c : set_cookies) {
      std::string prefix = std::string(name) + "=";
      if (c.starts_with(prefix)) return c.substr(prefix.size(), c.find(';') - prefix.size());
    }
    return std::nullopt;
  }
  std::string cookie_line(std::string_view name) const {
    for (const auto& c : set_cookies)
      if (c.starts_with(std::string(name) + "=")) return c;
    return {};
  }
};

inline Fetched fetch(std::uint16_t port, std::string_view method, std::string_view target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  namespace bhttp = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), std::string(target), 11};
  req.set(bhttp::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  bhttp::write(socket, req);
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res);
  Fetched out;
  out.status = static_cast<int>(res.result_int());
  out.location = std::string(res[bhttp::field::location]);
  out.body = res.body();
  for (auto [it, end] = res.equal_range(bhttp::field::set_cookie); it != end; ++it)
    out.set_cookies.emplace_back(it->value());
  return out;
}

// The target of an absolute URL ("http://h:1/p?q" -> "/p?q").
inline std::string target_of(const std::string& url) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

struct AuthServerOptions {
  bool oauth = true;
  std::string callback_url;  // empty: built from the Host header
  std::string client_secret = "local-trial-secret";
  bool machine_auth = true;
  std::string local_secret = "cvadm_local-secret";
  bool provider_envelope = false;
  WSEndpointOptions ws;
};

class AuthServer {
 public:
  explicit AuthServer(AuthServerOptions o = {})
      : provider_(test::OAuthProvider::Options{.envelope = o.provider_envelope}),
        sign_in_(settings(o), std::make_shared<http::CurlClient>(), pool_,
                 [this](const LoginPageData& d) {
                   last_login_ = d;
                   return plain_login_page(d);
                 },
                 &revocations_),
        guards_(sign_in_) {
    if (o.machine_auth) {
      MachineAuthenticator::Options mo;
      mo.endpoint = introspection_.url("/");
      mo.local_secret = o.local_secret;
      machine_auth_ = std::make_shared<MachineAuthenticator>(mo, std::make_shared<http::CurlClient>());
      guards_.set_machine_auth(machine_auth_);
    }
    sign_in_.register_routes(router_.root());
    auto whoami = [](http::Request& req) {
      const SessionUser* u = req.value<SessionUser>(std::string(kUserKey));
      base::Json j = base::Json::object();
      j["id"] = u ? u->id : "";
      j["username"] = u ? u->username : "";
      j["role"] = u ? u->role : "";
      return http::json(j);
    };
    auto pages = router_.group("", {guards_.auth_page_middleware()});
    pages.get("/", whoami);
    auto api = router_.group("/api", {guards_.auth_api_middleware()});
    api.get("/whoami", whoami);
    api.post("/whoami", whoami);
    api.put("/whoami", whoami);
    api.del("/whoami", whoami);
    auto ws_options = o.ws;
    auto ws = router_.group("", {guards_.auth_api_middleware()});
    ws.get("/ws", [this, ws_options](http::Request& req) { return handle_websocket(hub_, req, ws_options); });
    server_ = std::make_unique<test::RunningHttpServer>(router_);
  }

  ~AuthServer() {
    hub_.close_all();
    // A finished pool job still holds the server's executor, which it drops
    // on the pool thread: let every job end before the server's context goes.
    pool_.join();
    // The same for the admin-key checks: their threads hold the executors
    // the checks resume on, and a strand's goes with the server's context.
    if (machine_auth_) machine_auth_->stop();
    // An upgrade still in flight joins the hub after close_all(): with the
    // threads stopped, drop it while its executor's context still exists.
    server_->stop();
    hub_.close_all();
    server_.reset();
  }

  // Signs in through the stand-in service and returns the "bgp_session"
  // cookie value, or the login redirect when the sign-in was refused.
  std::pair<std::optional<std::string>, Fetched> sign_in() {
    auto start = fetch(port(), "GET", "/oauth/start");
    auto state = start.cookie("oauth_state");
    auto at_provider = fetch(provider_.port(), "GET", target_of(start.location));
    auto callback = fetch(port(), "GET", target_of(at_provider.location),
                          {{"Cookie", "oauth_state=" + state.value_or("")}});
    return {callback.cookie("bgp_session"), callback};
  }

  std::uint16_t port() const { return server_->port(); }
  test::OAuthProvider& provider() { return provider_; }
  test::HttpStub& introspection() { return introspection_; }
  WSHub& hub() { return hub_; }
  SessionRevocations& revocations() { return revocations_; }
  SignIn& sign_in_handlers() { return sign_in_; }
  const std::optional<LoginPageData>& last_login() const { return last_login_; }
  std::shared_ptr<MachineAuthenticator> machine_auth() { return machine_auth_; }

 private:
  OAuthSettings settings(const AuthServerOptions& o) {
    config::OAuthConfig cfg;
    if (o.oauth) cfg.client_id = provider_.options().client_id;
    cfg.client_secret = o.client_secret;
    cfg.callback_url = o.callback_url;
    cfg.auth_url = provider_.auth_url();
    cfg.token_url = provider_.token_url();
    cfg.userinfo_url = provider_.userinfo_url();
    return OAuthSettings::from_config(cfg, "fallback-key-of-this-process-32b");
  }

  base::WorkerPool pool_{2};
  test::OAuthProvider provider_;
  test::HttpStub introspection_;
  SessionRevocations revocations_;
  SignIn sign_in_;
  AccessGuards guards_;
  std::shared_ptr<MachineAuthenticator> machine_auth_;
  WSHub hub_;
  std::optional<LoginPageData> last_login_;
  http::Router router_;
  std::unique_ptr<test::RunningHttpServer> server_;
};

}  // namespace cvbgp::api::testing
