#include "api/server.hpp"

#include <algorithm>

#include "api/bgp_ops/peer_routes.hpp"
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "api/console/console_routes.hpp"
#include "api/deploy/deployment_answer.hpp"
#include "api/downloads/download_routes.hpp"
#include "api/edges/edge_routes.hpp"
#include "api/health/health_routes.hpp"
#include "api/hub/ws_message.hpp"
#include "api/system/system_routes.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "crypto/random.hpp"
#include "http/middleware.hpp"

namespace cvbgp::api {

struct Server::Token {};

http::ServerOptions listener_options() {
  http::ServerOptions o;
  o.header_timeout = std::chrono::seconds(10);
  o.read_timeout = std::chrono::seconds(10);
  o.write_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(60);
  return o;
}

Server::Server(Token, Runtime runtime, std::shared_ptr<bgp::Server> bgp, std::shared_ptr<tavrin::Syncer> syncer,
               OAuthConfig oauth)
    : runtime_(std::move(runtime)),
      area_{.pool = pool(),
            .slow_pool = slow_pool(),
            .router_pool = router_pool(),
            .broadcast = [this](std::string type, base::Json data) { broadcast(std::move(type), std::move(data)); },
            .changed = [this] { save_state(); },
            .clock = runtime_.clock ? *runtime_.clock : base::Clock::real()},
      bgp_(std::move(bgp)),
      syncer_(std::move(syncer)),
      oauth_(std::move(oauth)),
      communities_(policy::corvane_communities()),
      community_store_(bgp_->local_asn()),
      static_routes_(bgp_),
      edge_registry_({.bgp = *bgp_,
                      .fabrics = fabrics_,
                      .save = [this] { save_state(); },
                      .broadcast = area_.broadcast,
                      .communities = &community_store_}),
      customer_provisioner_({.bgp = *bgp_}),
      config_store_(runtime_.paths.config_history),
      file_store_(runtime_.paths.state_file),
      routes_(router_),
      router_access_({.store = routers_, .key_dir = runtime_.paths.key_dir, .save = [this] { save_state(); }}),
      router_changes_(router_access_, area_.clock),
      router_routes_(std::make_unique<RouterRoutes>(RouterRoutes::Deps{.store = routers_,
                                                                       .access = router_access_,
                                                                       .changes = router_changes_,
                                                                       .lanes = router_lanes_,
                                                                       .bgp = *bgp_,
                                                                       .pool = pool(),
                                                                       .slow_pool = slow_pool(),
                                                                       .router_pool = router_pool(),
                                                                       .save = [this] { save_state(); },
                                                                       .intents = &router_bgp_,
                                                                       .configs = &config_store_})),
      router_bgp_routes_(std::make_unique<RouterBGPRoutes>(RouterBGPRoutes::Deps{.store = router_bgp_,
                                                                                 .pool = pool(),
                                                                                 .slow_pool = slow_pool(),
                                                                                 .router_pool = router_pool(),
                                                                                 .save = [this] { save_state(); }})),
      router_sync_routes_(std::make_unique<RouterSyncRoutes>(
          RouterSyncRoutes::Deps{.routers = *router_routes_,
                                 .intents = router_bgp_,
                                 .router_pool = router_pool(),
                                 .save = [this] { save_state(); },
                                 .local_asn = [this] { return bgp_->local_asn(); }})),
      started_at_(base::now()) {
  // A list of the router's BGP intent says whether its entries originate.
  router_routes_->set_intent_advertise([this](std::string_view id, std::string_view list) -> std::optional<bool> {
    auto intent = router_bgp_.get(id);
    if (!intent) return std::nullopt;
    for (const auto& l : intent->prefix_lists)
      if (l.name == list) return l.advertise;
    return std::nullopt;
  });
  deploy_engine_.key_dir = runtime_.paths.deploy_key_dir;
  deploy_engine_.timeout = std::chrono::seconds(20);
  // Called after the engine released its lock, on the thread of the change.
  deploy_engine_.on_update = [this](const deploy::Deployment& d) {
    save_state();
    broadcast("deploy.update", deployment_answer(d));
  };
  register_state_sections();
  router_.use(http::recovery());
  router_.use(http::request_logger());
  community_store_.seed_defaults();
  policy_engine_.seed_defaults(bgp_->local_asn());
  // Without a random source no session could be trusted: random_bytes ends
  // the process rather than hand back a predictable key.
  auto key = crypto::random_bytes(fallback_session_key_.size());
  std::copy(key.begin(), key.end(), fallback_session_key_.begin());
}

Server::~Server() {
  // A run still going records nothing from here on: the state file keeps it
  // "deploying", and the next start fails it.
  deploy_engine_.shut_down();
  std::shared_ptr<http::Server> listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  if (listener) listener->stop();
  ws_hub_.close_all();
  // A request still being served (a pool job, its answer) uses the router and
  // the members its routes reach: they stay until its connection is done.
  if (listener) listener->stop_and_wait();
}

void Server::broadcast(std::string type, base::Json data) {
  ws_hub_.broadcast(WSMessage::now(std::move(type), std::move(data)));
}

void Server::set_system_config(std::string config_path, std::string service_name) {
  system_.config_path = std::move(config_path);
  system_.service_name = service_name.empty() ? "cv-bgp" : std::move(service_name);
}

boost::asio::awaitable<base::Result<void>> Server::listen(std::string address) {
  auto listener = std::make_shared<http::Server>(runtime_.executor, router_, runtime_.listener);
  if (auto bound = listener->bind(address); !bound) co_return bound;
  {
    std::lock_guard lock(listener_mu_);
    listener_ = listener;
  }
  base::log::info("Admin API listening", {{"addr", address}});
  base::log::info("Admin API bound", {{"addr", listener->local_address()}});
  co_return co_await listener->serve();
}

std::optional<boost::asio::ip::tcp::endpoint> Server::listening_on() const {
  std::lock_guard lock(listener_mu_);
  if (!listener_) return std::nullopt;
  return listener_->local_endpoint();
}

base::Result<void> Server::shutdown(const base::Context&) {
  std::lock_guard lock(listener_mu_);
  if (listener_) listener_->stop();
  return {};
}

std::shared_ptr<Server> new_server(Runtime runtime, std::shared_ptr<bgp::Server> bgp,
                                   std::shared_ptr<tavrin::Syncer> syncer, std::string oauth_client_id,
                                   std::string oauth_client_secret, std::string oauth_callback_url,
                                   std::string oauth_auth_url, std::string oauth_token_url,
                                   std::string oauth_userinfo_url) {
  OAuthConfig oauth{
      .client_id = std::move(oauth_client_id),
      .client_secret = std::move(oauth_client_secret),
      .callback_url = std::move(oauth_callback_url),
      .auth_url = std::move(oauth_auth_url),
      .token_url = std::move(oauth_token_url),
      .userinfo_url = std::move(oauth_userinfo_url),
  };
  auto server = std::make_shared<Server>(Server::Token{}, std::move(runtime), std::move(bgp), std::move(syncer),
                                         std::move(oauth));
  server->load_state();
  server->setup_templates();
  server->setup_routes();
  return server;
}

}  // namespace cvbgp::api
