// The areas of the admin server, each made from the area context and its own
// Deps, in the order their routes join the table.
#include "api/adoption/adoption_routes.hpp"
#include "api/auth/auth_routes.hpp"
#include "api/auth/deployer_key_routes.hpp"
#include "api/bgp_ops/peer_routes.hpp"
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "api/console/console_routes.hpp"
#include "api/console/page_templates.hpp"
#include "api/asn_lookup/asn_lookup_routes.hpp"
#include "api/control_plane/control_plane_routes.hpp"
#include "api/customers/customer_routes.hpp"
#include "api/deploy/deploy_routes.hpp"
#include "api/deployer/deployer_routes.hpp"
#include "api/downloads/download_routes.hpp"
#include "api/edges/edge_routes.hpp"
#include "api/edges/remote_routes.hpp"
#include "api/health/health_routes.hpp"
#include "api/releases/release_routes.hpp"
#include "api/routers/router_bgp_routes.hpp"
#include "api/server.hpp"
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
#include "bgp/policy_rule_apply.hpp"
#include "bgp/server.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api {

// The new keys are moved into the vector the router area already holds, so guards that refer to it
// see them. They read it without a lock, which is why this belongs before serving.
void Server::set_router_write_keys(std::vector<std::string> keys) { areas_.routers->set_write_keys(std::move(keys)); }
// Like the other setters here it goes through an area that add_areas makes; until then there is no
// object behind the pointer.
void Server::set_wave_registry_url(std::string url) { areas_.console->set_wave_registry_url(std::move(url)); }
void Server::set_irr_whois_server(std::string server) { areas_.router_bgp->set_whois_server(std::move(server)); }
// The `api::` is needed: without it the name would find this member, which takes no argument, and
// hide the free function.
std::vector<std::string> Server::live_pops() { return api::live_pops(*bgp_); }
void Server::set_machine_auth(std::shared_ptr<MachineAuthenticator> auth) {
  areas_.auth->set_machine_auth(std::move(auth));
}

// Each subsystem adds its area here as its handlers land; a route whose
// handler does not exist yet is not registered.
void Server::add_areas() {
  // Works in two phases: first the areas are made, then they add their routes. Making has an order
  // of its own, since later areas take earlier ones: `routers` comes before whatever uses its key
  // list or the object itself, and `shared_lists` before its pusher, the worker and the adoption
  // of lists. Run it once: a second run would replace areas while handlers in the table still
  // point at the old objects.
  Areas& a = areas_;
  Stores& st = stores_;
  bgp::Server& bgp_server = *bgp_;
  pages_ = console::load_page_templates();
  // Points into the member pages_, so pages_ must stay as it is while areas use the pointer. It is
  // null when the templates did not load; start-up goes on and the areas that take `pages` get the
  // null.
  const http::TemplateSet* pages = pages_ ? &*pages_ : nullptr;
  // One path for the edge remote, download, deploy and adoption areas, so that they all mean the
  // same file.
  const std::string& binary_file = runtime_.paths.binary_file;

  // An embedded site without a "static" part adds no static files, and the areas are still made.
  if (auto static_files = embedded::admin_site().sub("static")) routes_.add_static(*static_files);

  a.health = std::make_unique<health::HealthRoutes>(area_, health::HealthRoutes::Deps{.version = runtime_.version});
  // Gets the same st.deployer_keys as the deployer area and the key routes below, so the three
  // work on one set of keys.
  a.auth = std::make_unique<auth::AuthRoutes>(area_,
                                              auth::AuthRoutes::Deps{.oauth = oauth_,
                                                                     .session_key_prefix = runtime_.session_key_prefix,
                                                                     .pages = pages,
                                                                     .hub = events_.clients(),
                                                                     .revocations = st.session_revocations,
                                                                     .deployer_keys = st.deployer_keys,
                                                                     .trusted_proxies = settings_.trusted_proxies});
  // The integrations in settings_ (rpki, irr, control_plane) are handed over here, at
  // construction, so set them before add_areas runs.
  a.peers =
      std::make_unique<bgp_ops::PeerRoutes>(area_, bgp_ops::PeerRoutes::Deps{.bgp = bgp_server,
                                                                             .provisioner = customer_provisioner_,
                                                                             .version = runtime_.version,
                                                                             .build_time = runtime_.build_time,
                                                                             .started_at = started_at_,
                                                                             .settings = settings_.system,
                                                                             .updater = settings_.updater,
                                                                             .hub = events_.clients(),
                                                                             .tavrin_enabled = settings_.tavrin_enabled,
                                                                             .rpki = settings_.rpki,
                                                                             .irr = settings_.irr,
                                                                             .control_plane = settings_.control_plane});
  // The registry is the one that deploy and adoption get further down.
  a.edges = std::make_unique<edges::EdgeRoutes>(
      area_, edges::EdgeRoutes::Deps{
                 .bgp = bgp_server, .registry = edge_registry_, .fabrics = st.fabrics, .routers = st.routers});
  // The manual sync's report may come after the admin server is gone (a run
  // outlives its request): it reaches the hub only while the server lives.
  std::weak_ptr<Server> weak = weak_from_this();
  // The two callbacks differ in what they hold. apply_policies captures a plain `this` and is only
  // for use while the server lives; sync_report goes through `weak` instead. That in turn needs
  // the Server to be owned by a shared_ptr before add_areas runs: from a constructor,
  // weak_from_this would give an empty pointer and each report would be dropped in silence.
  a.policy = std::make_unique<bgp_ops::PolicyOpsRoutes>(
      area_, bgp_ops::PolicyOpsRoutes::Deps{
                 .bgp = bgp_server,
                 .communities = st.communities,
                 .community_store = st.community_store,
                 .policy_engine = st.policy_engine,
                 .rpki = settings_.rpki,
                 .irr = settings_.irr,
                 .rpki_enforce = settings_.rpki_enforce,
                 .syncer = syncer_,
                 .apply_policies = [this] { bgp::apply_policy_catalogue(stores_.policy_engine, *bgp_); },
                 .sync_report =
                     [weak](std::string type, base::Json data) {
                       // The lock keeps the server alive for the length of the broadcast; once the
                       // server is gone the report is dropped.
                       if (auto s = weak.lock()) s->events_.broadcast(std::move(type), std::move(data));
                     }});
  // Takes bgp_ itself rather than the dereferenced server its neighbours get. Its `rpki` is a
  // function that looks into settings_ at each call, where the policy area is handed the value at
  // construction.
  a.route_search = std::make_unique<bgp_ops::RouteSearchRoutes>(
      area_, bgp_ops::RouteSearchRoutes::Deps{.bgp = bgp_, .rpki = [this] { return settings_.rpki; }});
  a.templates = std::make_unique<TemplateRoutes>(
      area_, TemplateRoutes::Deps{.deploy_templates = st.deploy_templates, .bgp_templates = st.bgp_templates});
  a.console = std::make_unique<console::ConsoleRoutes>(
      area_, console::ConsoleRoutes::Deps{.bgp = bgp_server, .templates = pages, .version = runtime_.version});
  // Made before the areas below because they use its key list or the object itself. The lanes are
  // given to this area alone: the sync routes, for one, take their turn through its
  // on_router_pool. router_changes_ goes to the wave turn-up, shared list and shared filter areas
  // as well, so that their commits meet the same change lock of a router.
  a.routers = std::make_unique<RouterRoutes>(area_, RouterRoutes::Deps{.store = st.routers,
                                                                       .access = router_access_,
                                                                       .changes = router_changes_,
                                                                       .lanes = router_lanes_,
                                                                       .bgp = bgp_server,
                                                                       .intents = &st.router_bgp,
                                                                       .configs = &st.configs});
  // A list of the router's BGP intent says whether its entries originate.
  a.routers->set_intent_advertise([this](std::string_view id, std::string_view list) -> std::optional<bool> {
    // Three answers are possible, and should_originate treats them differently: true or false from
    // the first list of that name settles the matter, while none, for a router without intent or
    // an intent without the list, leaves it to the names "CORV" and "CORV6". Returning false in
    // place of none would switch that fallback off. The intent is read at each call, so an edit
    // counts at once.
    auto intent = stores_.router_bgp.get(id);
    if (!intent) return std::nullopt;
    for (const auto& l : intent->prefix_lists)
      if (l.name == list) return l.advertise;
    return std::nullopt;
  });
  // Follows `routers`, which it takes by dereferencing the pointer. The ASN is a function, so it
  // is asked of the BGP server when needed and not fixed at start-up.
  a.deployer = std::make_unique<DeployerRoutes>(area_, DeployerRoutes::Deps{.keys = st.deployer_keys,
                                                                          .store = st.routers,
                                                                          .access = router_access_,
                                                                          .routers = *a.routers,
                                                                          .configs = st.configs,
                                                                          .local_asn = [this] { return bgp_->local_asn(); },
                                                                          .version = runtime_.version});
  // The first of the areas that are given the router area's key list. Passing that one list
  // around, instead of building others, keeps the right to change routers the same everywhere.
  a.system = std::make_unique<sysadmin::SystemRoutes>(
      area_, sysadmin::SystemRoutes::Deps{.settings = settings_.system,
                                          .updater = settings_.updater,
                                          .executor = runtime_.executor,
                                          .write_keys = a.routers->write_keys()});
  a.router_bgp = std::make_unique<RouterBGPRoutes>(
      area_, RouterBGPRoutes::Deps{.store = st.router_bgp, .write_keys = a.routers->write_keys()});
  // Its Deps keep references to the router area and to the key list inside it, so `routers` must
  // stay in place as long as this area does.
  a.router_sync = std::make_unique<RouterSyncRoutes>(
      area_, RouterSyncRoutes::Deps{.routers = *a.routers,
                                    .intents = st.router_bgp,
                                    .local_asn = [this] { return bgp_->local_asn(); },
                                    .write_keys = a.routers->write_keys()});
  // listening_on is passed as a function because it is to be asked at the time of use; a value
  // taken here would be the one from before the routes were even registered.
  a.edge_remote = std::make_unique<EdgeRemoteRoutes>(
      area_, EdgeRemoteRoutes::Deps{.bgp = bgp_server,
                                    .binary_file = binary_file,
                                    .digests = binary_digests_,
                                    .write_keys = a.routers->write_keys(),
                                    .listening_on = [this] { return listening_on(); }});
  // Shares binary_digests_ with the edge remote and adoption areas, next to the same binary_file,
  // so path and digests belong together in all three.
  a.downloads = std::make_unique<downloads::DownloadRoutes>(
      area_, downloads::DownloadRoutes::Deps{.binary_file = binary_file, .digests = binary_digests_});
  // The channel URL is turned into a string of the area's own; adoption below starts from the same
  // default.
  a.deploy = std::make_unique<DeployRoutes>(
      area_, DeployRoutes::Deps{.engine = st.deploy_engine,
                                .bgp = bgp_server,
                                .registry = edge_registry_,
                                .binary_file = binary_file,
                                .channel_url = std::string(config::default_channel_url())});
  a.adoption = std::make_unique<AdoptionRoutes>(
      area_, AdoptionRoutes::Deps{.store = st.adoptions,
                                  .registry = edge_registry_,
                                  .bgp = bgp_server,
                                  .binary_file = binary_file,
                                  .digests = binary_digests_,
                                  .channel_url = std::string(config::default_channel_url())});
  a.customers = std::make_unique<CustomerRoutes>(
      area_, CustomerRoutes::Deps{.store = st.customers,
                                  .edges = customer_edges_,
                                  .bgp = bgp_server,
                                  .templates = pages,
                                  .version = runtime_.version,
                                  .tavrin_console_url = settings_.tavrin_console_url});
  // Looks at the same customer store that the customer area above works on.
  a.asn_lookup = std::make_unique<AsnLookupRoutes>(area_, AsnLookupRoutes::Deps{.customers = st.customers,
                                                                                .bgp = bgp_server,
                                                                                .rpki = settings_.rpki,
                                                                                .templates = pages,
                                                                                .version = runtime_.version});
  // Works on waves_, whereas the turn-up routes below are given the store st.waves directly.
  a.waves = std::make_unique<WaveRoutes>(area_,
                                         WaveRoutes::Deps{.waves = waves_, .write_keys = a.routers->write_keys()});
  // Takes router_access_ and router_changes_ directly and not the router area, of which it needs
  // only the key list.
  a.wave_turnup = std::make_unique<WaveTurnupRoutes>(
      area_, WaveTurnupRoutes::Deps{.store = st.waves,
                                    .access = router_access_,
                                    .changes = router_changes_,
                                    .configs = &st.configs,
                                    .bgp = bgp_server,
                                    .checker = wave_health_,
                                    .write_keys = a.routers->write_keys()});
  a.deployer_keys = std::make_unique<auth::DeployerKeyRoutes>(
      area_, auth::DeployerKeyRoutes::Deps{.keys = st.deployer_keys, .write_keys = a.routers->write_keys()});
  // Has to exist before the pusher, the worker and the adoption routes, which are built on it in
  // turn.
  a.shared_lists = std::make_unique<SharedListRoutes>(area_, SharedListRoutes::Deps{.store = st.shared_lists,
                                                                                   .routers = st.routers,
                                                                                   .access = router_access_,
                                                                                   .changes = router_changes_,
                                                                                   .write_keys = a.routers->write_keys()});
  a.control_plane =
      std::make_unique<ControlPlaneRoutes>(area_, ControlPlaneRoutes::Deps{.syncer = settings_.control_plane});

  a.releases = std::make_unique<releases::ReleaseRoutes>(
      area_, releases::ReleaseRoutes::Deps{.release_dir = runtime_.paths.release_dir});
  // The start of a chain: the pusher works through the shared list area, and the worker below
  // through the pusher. Swapping the steps would dereference a pointer that is still null.
  shared_list_pusher_ = std::make_unique<SharedListPusher>(st.shared_lists, *a.shared_lists);
  // Saves and reads the time through the `changed` and `clock` of the area context, so it follows
  // the same clock as the areas made from that context.
  shared_sync_worker_ = std::make_unique<SharedSyncWorker>(SharedSyncWorker::Deps{
      .queue = st.shared_sync, .lists = *shared_list_pusher_, .save = area_.changed, .clock = area_.clock});
  // The queue handed over is the worker's own `.queue`; with another one, what this area schedules
  // would not reach the worker.
  a.shared_lists->set_schedule(st.shared_sync);
  // Unlike the shared list area it also takes the router area itself, as `router_routes`.
  a.shared_filters = std::make_unique<SharedFilterRoutes>(
      area_, SharedFilterRoutes::Deps{.store = st.shared_filters,
                                      .routers = st.routers,
                                      .access = router_access_,
                                      .changes = router_changes_,
                                      .router_routes = *a.routers,
                                      .write_keys = a.routers->write_keys()});
  // Lists and filters share one queue, st.shared_sync, and one worker.
  a.shared_filters->set_schedule(st.shared_sync);
  shared_filter_pusher_ = std::make_unique<SharedFilterPusher>(st.shared_filters, *a.shared_filters);
  // The worker was made before the filter pusher existed, so the filters are attached afterwards.
  // This has to happen before the worker is given filter work.
  shared_sync_worker_->set_filters(*shared_filter_pusher_);
  // Comes after the worker, which it takes by reference from the pointer, and shows the queue that
  // this worker serves.
  a.shared_sync = std::make_unique<SharedSyncRoutes>(
      area_, SharedSyncRoutes::Deps{
                 .queue = st.shared_sync, .worker = *shared_sync_worker_, .write_keys = a.routers->write_keys()});
  // Uses both the shared list area and the router area, and gets the same queue as its schedule.
  a.shared_list_adopt = std::make_unique<SharedListAdoptRoutes>(
      area_, SharedListAdoptRoutes::Deps{.store = st.shared_lists,
                                         .lists = *a.shared_lists,
                                         .routers = *a.routers,
                                         .schedule = st.shared_sync,
                                         .write_keys = a.routers->write_keys()});

  // Routes join only now, when the areas and the worker are complete. The order differs from that
  // of making: `deployer` is made after `routers`, whose object it needs, yet joins before it, and
  // `console` joins after `system`. A new area needs both steps; one that is made but not added
  // here answers no request.
  a.health->add_to(routes_);
  a.auth->add_to(routes_);
  a.peers->add_to(routes_);
  a.edges->add_to(routes_);
  a.policy->add_to(routes_);
  a.route_search->add_to(routes_);
  a.deployer->add_to(routes_);  // the deployer group's own routes before its template routes
  a.templates->add_to(routes_);
  a.system->add_to(routes_);
  a.console->add_to(routes_);
  a.routers->add_to(routes_);
  a.router_bgp->add_to(routes_);
  // The handlers of this area capture its address, so the object in areas_ must not be replaced or
  // destroyed while routes_ still answers.
  a.router_sync->add_to(routes_);
  a.edge_remote->add_to(routes_);
  a.downloads->add_to(routes_);
  a.deploy->add_to(routes_);
  a.adoption->add_to(routes_);
  a.customers->add_to(routes_);
  a.asn_lookup->add_to(routes_);
  a.waves->add_to(routes_);
  a.wave_turnup->add_to(routes_);
  a.deployer_keys->add_to(routes_);
  a.shared_lists->add_to(routes_);
  a.control_plane->add_to(routes_);
  a.releases->add_to(routes_);
  a.shared_sync->add_to(routes_);
  a.shared_list_adopt->add_to(routes_);
  a.shared_filters->add_to(routes_);
}

}  // namespace cvbgp::api
