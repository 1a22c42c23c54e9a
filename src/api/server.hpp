// The admin server: the one aggregate of the central instance. It owns every
// central store except the BGP server's tables, the HTTP router with its
// route table, and the admin listener. Its areas (api/area.hpp) hold the
// handlers and are given the stores they use.
//
// Fields other than the stores' contents are set by new_server() and the
// setters, all before listen(), and read without a lock afterwards. The save
// lock is taken before any store's lock; no caller holds a store's lock
// while it calls save_state().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/adoption/adoption_routes.hpp"
#include "api/area.hpp"
#include "api/adoption/adoption_store.hpp"
#include "api/deploy/deploy_routes.hpp"
#include "api/edges/remote_routes.hpp"
#include "api/hub/hub.hpp"
#include "api/paths.hpp"
#include "api/auth/admin_key_authenticator.hpp"
#include "api/auth/guard_access.hpp"
#include "api/hub/hub.hpp"
#include "api/auth/oauth_sign_in.hpp"
#include "api/route_table.hpp"
#include "api/routers/router_bgp_routes.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "api/template_library/template_routes.hpp"
#include "api/system/system_settings.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "bgp/static_route_manager.hpp"
#include "crypto/file_digest.hpp"
#include "deploy/engine.hpp"
#include "fleet/customer_provisioner.hpp"
#include "fleet/edge_registry.hpp"
#include "fleet/fabric_table.hpp"
#include "config/config.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/templates.hpp"
#include "junos/config_store.hpp"
#include "policy/community_store.hpp"
#include "policy/corvane_communities.hpp"
#include "policy/policy_engine.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_bgp_store.hpp"
#include "routers/router_lanes.hpp"
#include "routers/router_store.hpp"
#include "store/file_store.hpp"
#include "store/state.hpp"
#include "store/state_file.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class RPKIValidator;
class IRRValidator;
}
// Collaborators of later subsystems, held here until they land.
namespace cvbgp::tavrin {
class Syncer;
}
namespace cvbgp::update {
class Updater;
}
namespace cvbgp::api::sysadmin {
class SystemRoutes;
}
namespace cvbgp::api::console {
class ConsoleRoutes;
}
namespace cvbgp::api::downloads {
class DownloadRoutes;
}
namespace cvbgp::api::edges {
class EdgeRoutes;
}
namespace cvbgp::api::health {
class HealthRoutes;
}
namespace cvbgp::api::bgp_ops {
class PeerRoutes;
class PolicyOpsRoutes;
class RouteSearchRoutes;
}

namespace cvbgp::api {

// The `oauth` section of the configuration.
using OAuthConfig = config::OAuthConfig;

// The admin listener's time-outs: read 10 s (the whole request), write 30 s,
// idle 60 s.
http::ServerOptions listener_options();

// What the process gives the admin server beside new_server's arguments.
struct Runtime {
  boost::asio::any_io_executor executor;  // the listener and the delayed task
  base::WorkerPool* pool = nullptr;       // blocking work; not null, outlives the server
  // Slow work (edge pushes, state saves, policy rebuilds), so that it never
  // holds the threads of the quick answers; null: `pool`.
  base::WorkerPool* slow_pool = nullptr;
  // Router work (SSH sessions, key generation), so that a silent router never
  // holds the API's threads; null: `slow_pool`.
  base::WorkerPool* router_pool = nullptr;
  std::string version;                    // the build's version, as "-version" prints it
  std::string build_time;                 // the build's time text
  Paths paths = Paths::from_environment();
  // Between a successful state load and the fabric rebuild and policy-rule application.
  std::chrono::steady_clock::duration delayed_start = std::chrono::seconds(15);
  http::ServerOptions listener = listener_options();
  // The fixed part of the session-signing key (`oauth.session_key_prefix`); empty: the built-in text.
  std::string session_key_prefix;
  // The adoption tokens' clock; null: the real one.
  base::Clock* clock = nullptr;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  struct Token;  // only new_server() makes servers
  Server(Token, Runtime runtime, std::shared_ptr<bgp::Server> bgp, std::shared_ptr<tavrin::Syncer> syncer,
         OAuthConfig oauth);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Setters, called by the central start-up after new_server() and before listen().
  void set_updater(std::shared_ptr<update::Updater> updater) { system_.updater = std::move(updater); }
  // An empty service name stores "cv-bgp"; the path is kept as given, also empty.
  void set_system_config(std::string config_path, std::string service_name);
  void set_tavrin_enabled(bool enabled) { tavrin_enabled_ = enabled; }
  void set_rpki(std::shared_ptr<policy::RPKIValidator> rpki) { rpki_ = std::move(rpki); }
  void set_rpki_enforce(bool enforce) { rpki_enforce_ = enforce; }
  void set_irr(std::shared_ptr<policy::IRRValidator> irr) { irr_ = std::move(irr); }
  // Admin keys (by name) that may change routers (`admin.router_write_keys`).
  void set_router_write_keys(std::vector<std::string> keys) { router_routes_->set_write_keys(std::move(keys)); }
  // The wave registry the setup wizard links to (`admin.wave_registry_url`); empty: no link.
  void set_wave_registry_url(std::string url);
  // The IRRd server of the peers' AS-set refresh (`irr.whois_server`); empty: the public one.
  void set_irr_whois_server(std::string server) { router_bgp_routes_->set_whois_server(std::move(server)); }
  // The guards of the access classes; until set, every guarded route refuses.
  void set_guards(Guards guards) { routes_.set_guards(std::move(guards)); }
  // The admin-key authenticator, only with control-plane sync; without it every admin key is refused.
  void set_machine_auth(std::shared_ptr<MachineAuthenticator> auth) { access_->set_machine_auth(std::move(auth)); }
  WSHub& get_ws_hub() { return ws_hub_; }
  // "peers.status" every 5 s while clients are connected, until `ctx` ends (auth_routes.cpp).
  boost::asio::awaitable<void> start_peer_broadcaster(base::Context ctx);

  http::Router& get_router() { return router_; }
  // Routes join their access class here; the start-up adds the webhook.
  RouteTable& route_table() { return routes_; }
  const RouteTable& route_table() const { return routes_; }

  // Serves the router on `address` until the listener fails; returns that
  // failure ("listen on <address>: <cause>" when it cannot bind).
  boost::asio::awaitable<base::Result<void>> listen(std::string address);
  // The bound address once listen() has bound, for callers that asked for port 0.
  std::optional<boost::asio::ip::tcp::endpoint> listening_on() const;
  // Stops a listener that listen() made; no error when there is none.
  base::Result<void> shutdown(const base::Context& ctx);

  // Writes the whole central state file from the stores. A failure is
  // logged ("Failed to save state") and never reaches the caller. Blocks on
  // the file's write and fsync: call it from a worker-pool job or a
  // background thread; request tasks co_await save() instead.
  void save_state();
  // save_state() on the slow pool; the caller resumes on its own executor.
  boost::asio::awaitable<void> save();
  // Hands the policy-rule catalogue to the BGP server.
  void apply_policies();

  // Accessors for handlers and the start-up.
  const std::shared_ptr<bgp::Server>& bgp_server() const { return bgp_; }
  const policy::CorvaneCommunities& communities() const { return communities_; }
  policy::CommunityStore& community_store() { return community_store_; }
  bgp::StaticRouteManager& static_routes() { return static_routes_; }
  policy::PolicyEngine& policy_engine() { return policy_engine_; }
  fleet::FabricTable& fabrics() { return fabrics_; }
  TemplateRoutes& templates() { return templates_; }
  routers::RouterStore& routers() { return routers_; }
  RouterRoutes& router_routes() { return *router_routes_; }
  RouterSyncRoutes& router_sync_routes() { return *router_sync_routes_; }
  routers::RouterBGPStore& router_bgp() { return router_bgp_; }
  deploy::Engine& deploy_engine() { return deploy_engine_; }
  AdoptionStore& adoptions() { return adoptions_; }
  const Paths& paths() const { return runtime_.paths; }
  // Digests of paths().binary_file, for the update download and the edges' self-updates.
  crypto::FileDigests& binary_digests() { return binary_digests_; }
  const std::string& key_dir() const { return runtime_.paths.key_dir; }
  const std::string& version() const { return runtime_.version; }
  const std::string& sys_config_path() const { return system_.config_path; }
  const std::string& sys_service_name() const { return system_.service_name; }
  bool rpki_enforce() const { return rpki_enforce_; }
  const std::shared_ptr<policy::RPKIValidator>& rpki() const { return rpki_; }
  const std::shared_ptr<policy::IRRValidator>& irr() const { return irr_; }
  // The console's templates; null when they failed to load (pages then answer 500).
  const http::TemplateSet* page_templates() const { return pages_ ? &*pages_ : nullptr; }
  base::WorkerPool& pool() { return *runtime_.pool; }
  base::WorkerPool& slow_pool() { return runtime_.slow_pool ? *runtime_.slow_pool : *runtime_.pool; }
  base::WorkerPool& router_pool() { return runtime_.router_pool ? *runtime_.router_pool : slow_pool(); }

 private:
  friend std::shared_ptr<Server> new_server(Runtime, std::shared_ptr<bgp::Server>, std::shared_ptr<tavrin::Syncer>,
                                            std::string, std::string, std::string, std::string, std::string,
                                            std::string);

  // state_sections.cpp
  void register_state_sections();
  void load_state();
  // delayed_task.cpp
  void start_delayed_task();
  // templates_setup.cpp
  void setup_templates();
  // auth_routes.cpp: sign-in, guards and "/ws"
  void setup_auth();
  // routes.cpp
  void setup_routes();
  // routes_bgp_operations.cpp
  void setup_bgp_operation_routes();
  void broadcast(std::string type, base::Json data);

  Runtime runtime_;
  AreaContext area_;  // what every area is given
  std::shared_ptr<bgp::Server> bgp_;
  std::shared_ptr<tavrin::Syncer> syncer_;
  OAuthConfig oauth_;
  std::shared_ptr<policy::RPKIValidator> rpki_;
  std::shared_ptr<policy::IRRValidator> irr_;
  policy::CorvaneCommunities communities_;
  policy::CommunityStore community_store_;
  bgp::StaticRouteManager static_routes_;  // filled by the state load only
  fleet::FabricTable fabrics_;
  fleet::EdgeRegistry edge_registry_;                // creates, registers and adopts edges
  fleet::CustomerProvisioner customer_provisioner_;  // customer peers to their edges
  junos::ConfigStore config_store_;
  policy::PolicyEngine policy_engine_;
  store::FileStore file_store_;
  // The stores' sections of the file (state_sections.cpp); holds the save
  // lock, taken before any store's lock.
  store::StateFile state_file_{file_store_};
  TemplateRoutes templates_;  // deploy and BGP policy templates, with their routes
  http::Router router_;
  RouteTable routes_;
  routers::RouterBGPStore router_bgp_;      // the routers' BGP intents
  routers::RouterStore routers_;            // the router inventory
  routers::RouterAccess router_access_;     // SSH sessions, keys, onboarding
  routers::GuardedChanges router_changes_;  // commit confirmed under each router's change lock
  routers::RouterLanes router_lanes_;       // the per-router queues of the router pool
  std::unique_ptr<RouterRoutes> router_routes_;
  std::unique_ptr<RouterBGPRoutes> router_bgp_routes_;
  std::unique_ptr<RouterSyncRoutes> router_sync_routes_;
  std::optional<http::TemplateSet> pages_;
  base::Time started_at_;
  sysadmin::SystemSettings system_;
  std::unique_ptr<health::HealthRoutes> health_routes_;  // GET /health
  std::unique_ptr<sysadmin::SystemRoutes> system_routes_;
  std::unique_ptr<console::ConsoleRoutes> console_routes_;  // the console's pages
  std::unique_ptr<bgp_ops::PeerRoutes> peer_routes_;        // status, peers, prefixes
  std::unique_ptr<bgp_ops::PolicyOpsRoutes> policy_ops_routes_;  // policy rules, validation, communities, sync
  std::unique_ptr<bgp_ops::RouteSearchRoutes> route_search_routes_;  // route counts, searches, looking glass
  crypto::FileDigests binary_digests_;
  std::unique_ptr<edges::EdgeRoutes> edge_routes_;        // edges, fabrics, their texts
  std::unique_ptr<EdgeRemoteRoutes> edge_remote_routes_;  // /api/edges/:id/remote
  std::unique_ptr<downloads::DownloadRoutes> download_routes_;  // GET /update/binary
  bool tavrin_enabled_ = false;
  bool rpki_enforce_ = false;
  std::array<std::uint8_t, 32> fallback_session_key_{};
  WSHub ws_hub_;
  std::unique_ptr<SignIn> sign_in_;
  std::unique_ptr<AccessGuards> access_;

  mutable std::mutex listener_mu_;
  std::shared_ptr<http::Server> listener_;

  // Last, so that it goes first: its destructor waits for the runs, which
  // reach the stores above.
  deploy::Engine deploy_engine_;
  std::unique_ptr<DeployRoutes> deploy_routes_;  // /api/deploy
  AdoptionStore adoptions_{area_.clock};
  std::unique_ptr<AdoptionRoutes> adoption_routes_;  // /api/adopt, /adopt/:token
};

// Builds the admin server: every store, seeded; the state file loaded (and,
// after a successful load, the delayed fabric rebuild and policy-rule
// application scheduled); the console templates parsed; the route table
// registered. Never fails: what goes wrong inside is logged and survived.
std::shared_ptr<Server> new_server(Runtime runtime, std::shared_ptr<bgp::Server> bgp,
                                   std::shared_ptr<tavrin::Syncer> syncer, std::string oauth_client_id,
                                   std::string oauth_client_secret, std::string oauth_callback_url,
                                   std::string oauth_auth_url, std::string oauth_token_url,
                                   std::string oauth_userinfo_url);

}  // namespace cvbgp::api
