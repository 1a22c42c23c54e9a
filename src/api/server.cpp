/*
 * Puts the central instance's admin API together, runs its listener and takes it all down in
 * order. new_server() constructs the server, loads the state file and only then adds the areas,
 * whose routes join the one router that listen() serves. Services and areas share the stores, the
 * worker pools and two callbacks, one that saves the state file and one that broadcasts an event.
 * The listener pointer is shared by listen(), listening_on(), shutdown() and the destructor, under
 * its own mutex.
 */
#include "api/server.hpp"

#include "api/adoption/adoption_routes.hpp"
#include "api/auth/auth_routes.hpp"
#include "api/auth/deployer_key_routes.hpp"
#include "api/bgp_ops/peer_routes.hpp"
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "api/console/console_routes.hpp"
#include "api/asn_lookup/asn_lookup_routes.hpp"
#include "api/control_plane/control_plane_routes.hpp"
#include "api/customers/customer_routes.hpp"
#include "api/deploy/deploy_routes.hpp"
#include "api/deploy/deployment_answer.hpp"
#include "api/deployer/deployer_routes.hpp"
#include "api/downloads/download_routes.hpp"
#include "api/edges/edge_routes.hpp"
#include "api/edges/remote_routes.hpp"
#include "api/health/health_routes.hpp"
#include "api/releases/release_routes.hpp"
#include "api/routers/router_bgp_routes.hpp"
#include "api/shared_objects/shared_filter_pusher.hpp"
#include "api/shared_objects/shared_filter_routes.hpp"
#include "api/shared_objects/shared_list_adopt_routes.hpp"
#include "api/shared_objects/shared_list_pusher.hpp"
#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_sync_routes.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "api/system/system_routes.hpp"
#include "api/template_library/template_routes.hpp"
#include "api/waves/wave_routes.hpp"
#include "api/waves/wave_turnup_routes.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "http/middleware.hpp"

namespace cvbgp::api {

// Defined only here, so other code can name the type but not create one. std::make_shared needs a
// public constructor, and this parameter keeps it to new_server().
struct Server::Token {};

// The default of Runtime::listener; a caller can change single fields there before new_server().
http::ServerOptions listener_options() {
  http::ServerOptions o;
  o.header_timeout = std::chrono::seconds(10);
  o.read_timeout = std::chrono::seconds(10);
  o.write_timeout = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(60);
  return o;
}

namespace {

base::WorkerPool& server_slow_pool(const Runtime& r) { return r.slow_pool ? *r.slow_pool : *r.pool; }
// Falls back in two steps: with router_pool and slow_pool both null, router work runs on `pool`,
// which therefore must not be null.
base::WorkerPool& server_router_pool(const Runtime& r) { return r.router_pool ? *r.router_pool : server_slow_pool(r); }

}  // namespace

// Defaulted here and not in the header, because destroying a unique_ptr needs the complete area
// type and the header only declares most of them.
Areas::Areas() = default;
Areas::~Areas() = default;

// Members are made in the order the header declares them, not in the order of this list. area_
// reads runtime_, and the services read area_ and stores_, so moving a field in the header can
// break this. The two callbacks in area_ reach events_ and state_file_, which are made after it,
// so neither may be called before those exist. `bgp` is dereferenced and must not be null.
Server::Server(Token, Runtime runtime, std::shared_ptr<bgp::Server> bgp, std::shared_ptr<tavrin::Syncer> syncer,
               OAuthConfig oauth)
    : runtime_(std::move(runtime)),
      bgp_(std::move(bgp)),
      syncer_(std::move(syncer)),
      oauth_(std::move(oauth)),
      area_{.pool = *runtime_.pool,
            .slow_pool = server_slow_pool(runtime_),
            .router_pool = server_router_pool(runtime_),
            .broadcast = [this](std::string type,
                                base::Json data) { events_.broadcast(std::move(type), std::move(data)); },
            .changed = [this] { state_file_.save(); },
            .clock = runtime_.clock ? *runtime_.clock : base::Clock::real()},
      events_({.bgp = bgp_, .pool = *runtime_.pool}),
      file_store_(runtime_.paths.state_file),
      stores_(bgp_, runtime_.paths, area_.clock),
      routes_(router_),
      edge_registry_({.bgp = *bgp_,
                      .fabrics = stores_.fabrics,
                      .save = area_.changed,
                      .broadcast = area_.broadcast,
                      .communities = &stores_.community_store}),
      customer_provisioner_({.bgp = *bgp_}),
      customer_edges_({.bgp = *bgp_}),
      waves_({.store = stores_.waves,
              .pools = stores_.wave_ipam,
              .bgp = *bgp_,
              .fabrics = stores_.fabrics,
              .save = area_.changed,
              .broadcast = area_.broadcast,
              .clock = area_.clock}),
      control_plane_applier_({.customers = stores_.customers,
                              .edges = customer_edges_,
                              .bgp = *bgp_,
                              .fabrics = stores_.fabrics,
                              .save = area_.changed}),
      router_access_({.store = stores_.routers, .key_dir = runtime_.paths.key_dir, .save = area_.changed}),
      router_changes_(router_access_, area_.clock),
      wave_health_({.store = stores_.waves, .access = router_access_, .broadcast = area_.broadcast, .clock = area_.clock}),
      wave_monitor_(wave_health_, area_.clock),
      started_at_(base::now()) {
  // Called after the engine released its lock, on the thread of the change.
  stores_.deploy_engine.on_update = [this](const deploy::Deployment& d) {
    // The save lock is taken before any store's lock; saving with the engine's lock still held
    // would reverse that order and could deadlock.
    area_.changed();
    area_.broadcast("deploy.update", deployment_answer(d));
  };
  // Has to come before the load in new_server(), which needs the sections registered.
  register_state_sections(state_file_, stores_, *bgp_);
  router_.use(http::recovery());
  router_.use(http::request_logger());
}

Server::~Server() {
  // Its push in progress ends first; nothing queued is pushed after.
  if (shared_sync_worker_) shared_sync_worker_->stop();
  // A run still going records nothing from here on: the state file keeps it
  // "deploying", and the next start fails it.
  stores_.deploy_engine.shut_down();
  // Copied under the mutex and used outside it. If the mutex were held during the wait below, a
  // request calling listening_on() or shutdown() would block on it while the wait blocks on that
  // request.
  std::shared_ptr<http::Server> listener;
  {
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  if (listener) listener->stop();
  // Comes before the wait, because event clients hold long-lived connections that could otherwise
  // keep it from ending.
  events_.clients().close_all();
  // A request still being served (a pool job, its answer) uses the router and
  // the members its routes reach: they stay until its connection is done.
  if (listener) listener->stop_and_wait();
}

void Server::set_system_config(std::string config_path, std::string service_name) {
  settings_.system.config_path = std::move(config_path);
  settings_.system.service_name = service_name.empty() ? "cv-bgp" : std::move(service_name);
}

boost::asio::awaitable<base::Result<void>> Server::listen(std::string address) {
  auto listener = std::make_shared<http::Server>(runtime_.executor, router_, runtime_.listener);
  // Bound before it is stored, so a failed bind leaves listener_ as it was and listening_on()
  // never reports an address that was not bound.
  if (auto bound = listener->bind(address); !bound) co_return bound;
  {
    std::lock_guard lock(listener_mu_);
    listener_ = listener;
  }
  base::log::info("Admin API listening", {{"addr", address}});
  // Differs from the line above when the system picks the port: for port 0 that one logs 0, this
  // one the real port.
  base::log::info("Admin API bound", {{"addr", listener->local_address()}});
  // The mutex is released by now, so shutdown() can get in while this serves. The coroutine's own
  // pointer keeps the listener alive, but not this server.
  co_return co_await listener->serve();
}

// shutdown() leaves listener_ set, so an empty answer means that nothing has been bound yet, not
// that serving has ended.
std::optional<boost::asio::ip::tcp::endpoint> Server::listening_on() const {
  std::lock_guard lock(listener_mu_);
  if (!listener_) return std::nullopt;
  return listener_->local_endpoint();
}

// Does not wait for requests in progress; the destructor does that. It also stops the same
// listener again, so stop() must bear being repeated.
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
  // The six texts share one type, so a swapped pair would still compile; naming each field here
  // shows the order the caller must keep.
  OAuthConfig oauth{
      .client_id = std::move(oauth_client_id),
      .client_secret = std::move(oauth_client_secret),
      .callback_url = std::move(oauth_callback_url),
      .auth_url = std::move(oauth_auth_url),
      .token_url = std::move(oauth_token_url),
      .userinfo_url = std::move(oauth_userinfo_url),
  };
  // shared_from_this() works only once a shared_ptr owns the server, so the start-up steps follow
  // construction instead of being part of it.
  auto server = std::make_shared<Server>(Server::Token{}, std::move(runtime), std::move(bgp), std::move(syncer),
                                         std::move(oauth));
  // Runs once, before anything else can reach a store.
  if (server->state_file_.load()) server->start_delayed_task();
  // Unlike the delayed task, this does not depend on the load: neighbours can change after a
  // failed load too.
  server->start_policy_recompile();
  // Comes after the load, so the areas are made over stores that are already filled. Settings made
  // after the return still reach them, because they hold references to the fields.
  server->add_areas();
  return server;
}

}  // namespace cvbgp::api
