// The admin server: the composition root of the central instance. It makes
// the stores (api/stores.hpp) and their state file, the services the areas
// share, every area (api/area.hpp) with the stores and services it uses,
// and the admin listener. It holds no handler of its own.
//
// The settings are set by the central start-up after new_server() and
// before listen(), and read without a lock afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api/area.hpp"
#include "api/auth/admin_key_authenticator.hpp"
#include "api/control_plane/control_plane_applier.hpp"
#include "api/hub/event_stream.hpp"
#include "api/paths.hpp"
#include "api/route_table.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "api/stores.hpp"
#include "api/system/system_settings.hpp"
#include "api/waves/wave_health_check.hpp"
#include "api/waves/wave_monitor.hpp"
#include "api/waves/wave_service.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/debouncer.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "config/config.hpp"
#include "controlplane/syncer.hpp"
#include "crypto/file_digest.hpp"
#include "fleet/customer_edges.hpp"
#include "fleet/customer_provisioner.hpp"
#include "fleet/edge_registry.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/templates.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_lanes.hpp"
#include "store/file_store.hpp"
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
namespace cvbgp::api {
class AdoptionRoutes;
class AsnLookupRoutes;
class ControlPlaneRoutes;
class CustomerRoutes;
class DeployerRoutes;
class SharedFilterPusher;
class SharedFilterRoutes;
class SharedListAdoptRoutes;
class SharedListPusher;
class SharedListRoutes;
class SharedSyncRoutes;
class SharedSyncWorker;
class DeployRoutes;
class EdgeRemoteRoutes;
class RouterBGPRoutes;
class TemplateRoutes;
class WaveRoutes;
class WaveTurnupRoutes;
}  // namespace cvbgp::api
namespace cvbgp::api::auth {
class AuthRoutes;
class DeployerKeyRoutes;
}  // namespace cvbgp::api::auth
namespace cvbgp::api::bgp_ops {
class PeerRoutes;
class PolicyOpsRoutes;
class RouteSearchRoutes;
}  // namespace cvbgp::api::bgp_ops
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
namespace cvbgp::api::releases {
class ReleaseRoutes;
}
namespace cvbgp::api::sysadmin {
class SystemRoutes;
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
  // How long neighbour changes must rest before the policy rules compile
  // again for them; none: they never do.
  std::optional<std::chrono::steady_clock::duration> policy_recompile_quiet = std::chrono::seconds(2);
  http::ServerOptions listener = listener_options();
  // The fixed part of the session-signing key (`oauth.session_key_prefix`); empty: the built-in text.
  std::string session_key_prefix;
  // The adoption tokens' clock; null: the real one.
  base::Clock* clock = nullptr;
};

// What the central start-up sets after new_server() and before listen(); the
// areas are given references to these fields.
struct Settings {
  sysadmin::SystemSettings system;           // the configuration file and the service name
  std::shared_ptr<update::Updater> updater;  // null: no self-updater on this daemon
  bool tavrin_enabled = false;
  std::shared_ptr<policy::RPKIValidator> rpki;  // null: no validator
  bool rpki_enforce = false;
  std::shared_ptr<policy::IRRValidator> irr;  // null: no IRR checks
  std::string tavrin_console_url;              // `tavrin.console_url`; empty: bare paths, no link
  // Peers whose X-Forwarded-For and X-Real-IP count (`admin.trusted_proxies`).
  std::vector<std::string> trusted_proxies{"127.0.0.1", "::1"};
  // The control-plane syncer; null: control-plane sync is not enabled.
  std::shared_ptr<controlplane::Syncer> control_plane;
};

// Every area, in the order its routes join the table.
struct Areas {
  Areas();
  ~Areas();
  Areas(const Areas&) = delete;
  Areas& operator=(const Areas&) = delete;

  std::unique_ptr<health::HealthRoutes> health;              // GET /health
  std::unique_ptr<auth::AuthRoutes> auth;                    // sign-in, the guards, "/ws"
  std::unique_ptr<bgp_ops::PeerRoutes> peers;                // status, peers, prefixes
  std::unique_ptr<edges::EdgeRoutes> edges;                  // edges, fabrics, their texts
  std::unique_ptr<bgp_ops::PolicyOpsRoutes> policy;          // policy rules, validation, communities, sync
  std::unique_ptr<bgp_ops::RouteSearchRoutes> route_search;  // route counts, searches, looking glass
  std::unique_ptr<DeployerRoutes> deployer;                  // /api/deployer: session, routers, configurations
  std::unique_ptr<TemplateRoutes> templates;                 // deploy and BGP policy templates
  std::unique_ptr<sysadmin::SystemRoutes> system;            // /api/system
  std::unique_ptr<console::ConsoleRoutes> console;           // the console's pages
  std::unique_ptr<RouterRoutes> routers;                     // the router inventory and sessions
  std::unique_ptr<RouterBGPRoutes> router_bgp;               // the routers' BGP intents
  std::unique_ptr<RouterSyncRoutes> router_sync;             // bringing a router to its intent
  std::unique_ptr<EdgeRemoteRoutes> edge_remote;             // /api/edges/:id/remote
  std::unique_ptr<downloads::DownloadRoutes> downloads;      // GET /update/binary
  std::unique_ptr<DeployRoutes> deploy;                      // /api/deploy
  std::unique_ptr<AdoptionRoutes> adoption;                  // /api/adopt, /adopt/:token
  std::unique_ptr<CustomerRoutes> customers;                 // /api/customers, the customers page
  std::unique_ptr<AsnLookupRoutes> asn_lookup;               // /api/asn/:asn, the ASN Lookup page
  std::unique_ptr<WaveRoutes> waves;                         // /api/waves, /api/wave-ipam
  std::unique_ptr<WaveTurnupRoutes> wave_turnup;             // wave previews, turn-ups and checks
  std::unique_ptr<auth::DeployerKeyRoutes> deployer_keys;    // /api/deployer-keys
  std::unique_ptr<SharedListRoutes> shared_lists;            // /api/shared-lists
  std::unique_ptr<ControlPlaneRoutes> control_plane;         // /api/control-plane
  std::unique_ptr<releases::ReleaseRoutes> releases;         // /api/deployer-releases, the public downloads
  std::unique_ptr<SharedSyncRoutes> shared_sync;             // /api/shared-sync
  std::unique_ptr<SharedListAdoptRoutes> shared_list_adopt;  // import, firewall terms, conversion
  std::unique_ptr<SharedFilterRoutes> shared_filters;        // /api/shared-filters, their import
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  struct Token;  // only new_server() makes servers
  Server(Token, Runtime runtime, std::shared_ptr<bgp::Server> bgp, std::shared_ptr<tavrin::Syncer> syncer,
         OAuthConfig oauth);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The start-up's configuration, after new_server() and before listen().
  void set_updater(std::shared_ptr<update::Updater> updater) { settings_.updater = std::move(updater); }
  // An empty service name stores "cv-bgp"; the path is kept as given, also empty.
  void set_system_config(std::string config_path, std::string service_name);
  void set_tavrin_enabled(bool enabled) { settings_.tavrin_enabled = enabled; }
  void set_rpki(std::shared_ptr<policy::RPKIValidator> rpki) { settings_.rpki = std::move(rpki); }
  void set_rpki_enforce(bool enforce) { settings_.rpki_enforce = enforce; }
  void set_irr(std::shared_ptr<policy::IRRValidator> irr) { settings_.irr = std::move(irr); }
  // The Tavrin web console (`tavrin.console_url`, no trailing "/").
  void set_tavrin_console_url(std::string url) { settings_.tavrin_console_url = std::move(url); }
  // Admin keys (by name) that may change routers (`admin.router_write_keys`).
  void set_router_write_keys(std::vector<std::string> keys);
  // The wave registry the setup wizard links to (`admin.wave_registry_url`); empty: no link.
  void set_wave_registry_url(std::string url);
  // Peers whose forwarding headers name the client (`admin.trusted_proxies`).
  void set_trusted_proxies(std::vector<std::string> proxies) { settings_.trusted_proxies = std::move(proxies); }
  // The IRRd server of the peers' AS-set refresh (`irr.whois_server`); empty: the public one.
  void set_irr_whois_server(std::string server);
  // The guards of the access classes; until set, every guarded route refuses.
  void set_guards(Guards guards) { routes_.set_guards(std::move(guards)); }
  // The admin-key authenticator, only with control-plane sync; without it every admin key is refused.
  void set_machine_auth(std::shared_ptr<MachineAuthenticator> auth);
  // The control-plane syncer, only with control-plane sync: its status and forced passes.
  void set_control_plane(std::shared_ptr<controlplane::Syncer> syncer) {
    settings_.control_plane = std::move(syncer);
  }
  const Settings& settings() const { return settings_; }

  // The parts, for the start-up and tests.
  Stores& stores() { return stores_; }
  store::StateFile& state_file() { return state_file_; }
  Areas& areas() { return areas_; }
  // The wave registry's service; the control-plane syncer's WaveApplier.
  WaveService& waves() { return waves_; }
  // The control-plane syncer's Applier and PolicyApplier.
  ControlPlaneApplier& control_plane_applier() { return control_plane_applier_; }
  // The syncer's default POP list: the edges with an API address, by short name in lower case.
  std::vector<std::string> live_pops();
  // The background shared-object sync; the start-up starts it with the root context.
  SharedSyncWorker& shared_sync() { return *shared_sync_worker_; }
  // The wave health check of the monitor, the check route and the deployer.
  WaveHealthChecker& wave_health() { return wave_health_; }
  // Starts the wave health monitor with `ctx` (ended with it, or with this
  // server); an interval of 0 or less means 60 s.
  void start_wave_monitor(const base::Context& ctx, std::chrono::steady_clock::duration interval) {
    wave_monitor_.start(ctx, interval);
  }
  WaveMonitor& wave_monitor() { return wave_monitor_; }
  hub::EventStream& events() { return events_; }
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

 private:
  friend std::shared_ptr<Server> new_server(Runtime, std::shared_ptr<bgp::Server>, std::shared_ptr<tavrin::Syncer>,
                                            std::string, std::string, std::string, std::string, std::string,
                                            std::string);

  // routes.cpp: makes every area and adds its routes.
  void add_areas();
  // delayed_task.cpp
  void start_delayed_task();
  // Compiles the policy rules again once a burst of neighbour changes rests.
  void start_policy_recompile();

  Runtime runtime_;
  std::shared_ptr<bgp::Server> bgp_;
  std::shared_ptr<tavrin::Syncer> syncer_;  // the manual sync's; null: none
  OAuthConfig oauth_;
  AreaContext area_;  // what every area is given
  Settings settings_;
  hub::EventStream events_;
  store::FileStore file_store_;
  // The stores' sections of the file; holds the save lock, taken before any store's lock.
  store::StateFile state_file_{file_store_};
  Stores stores_;
  http::Router router_;
  RouteTable routes_;
  fleet::EdgeRegistry edge_registry_;                // creates, registers and adopts edges
  fleet::CustomerProvisioner customer_provisioner_;  // customer peers to their edges
  fleet::CustomerEdges customer_edges_;              // the customer list's peers on the edges
  WaveService waves_;                                // wave insertion, loopback binding, seeding
  ControlPlaneApplier control_plane_applier_;        // POP documents to the customers and the wave pair
  routers::RouterAccess router_access_;     // SSH sessions, keys, onboarding
  routers::GuardedChanges router_changes_;  // commit confirmed under each router's change lock
  routers::RouterLanes router_lanes_;       // the per-router queues of the router pool
  WaveHealthChecker wave_health_;           // probes a wave's end routers
  // Its thread checks waves through the stores and services above: joined
  // before they go.
  WaveMonitor wave_monitor_;
  std::optional<http::TemplateSet> pages_;  // the console's templates; none: pages answer 500
  base::Time started_at_;
  // Digests of the binary file, for the update download and the edges' self-updates.
  crypto::FileDigests binary_digests_;
  // After the stores and services, so that the areas go first.
  Areas areas_;

  // Poked by the BGP server's neighbour changes, which hold it weakly.
  std::shared_ptr<base::Debouncer> policy_recompile_;

  mutable std::mutex listener_mu_;
  std::shared_ptr<http::Server> listener_;

  // Last, so that the worker's thread is joined before the areas and stores it pushes through go.
  std::unique_ptr<SharedListPusher> shared_list_pusher_;
  std::unique_ptr<SharedFilterPusher> shared_filter_pusher_;
  std::unique_ptr<SharedSyncWorker> shared_sync_worker_;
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
