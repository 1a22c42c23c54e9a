// The admin route table: every route that has landed, with its access class,
// and each guarded class refusing a request without credentials.
#include "api/route_table.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "support/http_test_client.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// One row per route that has landed; a route joins this table when its
// handler does.
const std::vector<RouteEntry> kLandedRoutes = {
    {Access::public_route, http::Verb::get, "/static/*filepath"},
    {Access::public_route, http::Verb::head, "/static/*filepath"},
    {Access::public_route, http::Verb::get, "/health"},
    {Access::public_route, http::Verb::get, "/update/binary"},
    {Access::public_route, http::Verb::get, "/login"},
    {Access::public_route, http::Verb::get, "/oauth/start"},
    {Access::public_route, http::Verb::get, "/auth/callback"},
    {Access::public_route, http::Verb::get, "/auth/logout"},
    {Access::websocket, http::Verb::get, "/ws"},
    {Access::api, http::Verb::get, "/api/status"},
    {Access::api, http::Verb::get, "/api/peers"},
    {Access::api, http::Verb::post, "/api/peers"},
    {Access::api, http::Verb::get, "/api/peers/:ip"},
    {Access::api, http::Verb::put, "/api/peers/:ip"},
    {Access::api, http::Verb::delete_, "/api/peers/:ip"},
    {Access::api, http::Verb::post, "/api/peers/:ip/disable"},
    {Access::api, http::Verb::post, "/api/peers/:ip/enable"},
    {Access::api, http::Verb::post, "/api/peers/:ip/prefixes"},
    {Access::api, http::Verb::delete_, "/api/peers/:ip/prefixes/:pfxid"},
    {Access::api, http::Verb::get, "/api/edges"},
    {Access::api, http::Verb::post, "/api/edges"},
    {Access::api, http::Verb::put, "/api/edges/:id"},
    {Access::api, http::Verb::delete_, "/api/edges/:id"},
    {Access::api, http::Verb::get, "/api/edges/:id/config"},
    {Access::api, http::Verb::get, "/api/edges/:id/edge-config"},
    {Access::api, http::Verb::get, "/api/fabrics"},
    {Access::api, http::Verb::post, "/api/fabrics"},
    {Access::api, http::Verb::delete_, "/api/fabrics/:id"},
    {Access::api, http::Verb::get, "/api/resolve/:ip"},
    {Access::api, http::Verb::get, "/api/policies"},
    {Access::api, http::Verb::get, "/api/policies/types"},
    {Access::api, http::Verb::get, "/api/policies/compile-status"},
    {Access::api, http::Verb::post, "/api/policies"},
    {Access::api, http::Verb::put, "/api/policies/:id"},
    {Access::api, http::Verb::delete_, "/api/policies/:id"},
    {Access::api, http::Verb::post, "/api/policies/:id/toggle"},
    {Access::api, http::Verb::get, "/api/validate/rpki"},
    {Access::api, http::Verb::get, "/api/validate/irr"},
    {Access::api, http::Verb::get, "/api/rpki/status"},
    {Access::api, http::Verb::get, "/api/communities"},
    {Access::api, http::Verb::get, "/api/communities/groups"},
    {Access::api, http::Verb::post, "/api/communities/groups"},
    {Access::api, http::Verb::delete_, "/api/communities/groups/:id"},
    {Access::api, http::Verb::post, "/api/communities/groups/:id/entries"},
    {Access::api, http::Verb::delete_, "/api/communities/groups/:id/entries/:entryId"},
    {Access::api, http::Verb::get, "/api/metrics"},
    {Access::api, http::Verb::post, "/api/sync"},
    {Access::api, http::Verb::get, "/api/peers/:ip/routes/count"},
    {Access::api, http::Verb::get, "/api/peers/:ip/routes/search"},
    {Access::api, http::Verb::get, "/api/routes"},
    {Access::api, http::Verb::get, "/api/routes/search"},
    {Access::api, http::Verb::get, "/api/looking-glass"},
    // The field deployer's session, routers and configurations.
    {Access::deployer, http::Verb::get, "/api/deployer/session"},
    {Access::deployer, http::Verb::delete_, "/api/deployer/session"},
    {Access::deployer, http::Verb::get, "/api/deployer/routers"},
    {Access::deployer, http::Verb::put, "/api/deployer/routers/sync", "router_write"},
    {Access::deployer, http::Verb::post, "/api/deployer/routers/:id/keygen", "router_write"},
    {Access::deployer, http::Verb::post, "/api/deployer/routers/:id/onboard", "router_write"},
    {Access::deployer, http::Verb::get, "/api/deployer/routers/:id/config-versions"},
    {Access::deployer, http::Verb::get, "/api/deployer/routers/:id/config", "router_write"},
    {Access::deployer, http::Verb::post, "/api/deployer/routers/:id/config", "router_write"},
    {Access::api, http::Verb::get, "/api/templates"},
    {Access::api, http::Verb::get, "/api/templates/:name"},
    {Access::api, http::Verb::put, "/api/templates/:name"},
    {Access::api, http::Verb::delete_, "/api/templates/:name"},
    {Access::deployer, http::Verb::get, "/api/deployer/templates"},
    {Access::deployer, http::Verb::get, "/api/deployer/templates/:name"},
    {Access::deployer, http::Verb::put, "/api/deployer/templates/:name"},
    {Access::deployer, http::Verb::delete_, "/api/deployer/templates/:name"},
    {Access::api, http::Verb::get, "/api/bgp-templates"},
    {Access::api, http::Verb::get, "/api/bgp-templates/:name"},
    {Access::api, http::Verb::put, "/api/bgp-templates/:name"},
    {Access::api, http::Verb::delete_, "/api/bgp-templates/:name"},
    {Access::api, http::Verb::get, "/api/system/config"},
    {Access::api, http::Verb::post, "/api/system/config", "router_write"},
    {Access::api, http::Verb::post, "/api/system/restart"},
    {Access::api, http::Verb::post, "/api/system/update"},
    {Access::console, http::Verb::get, "/"},
    {Access::console, http::Verb::get, "/peers"},
    {Access::console, http::Verb::get, "/peers/:ip"},
    {Access::console, http::Verb::get, "/routes"},
    {Access::console, http::Verb::get, "/communities"},
    {Access::console, http::Verb::get, "/edges"},
    {Access::console, http::Verb::get, "/edges/:id"},
    {Access::console, http::Verb::get, "/policies"},
    {Access::console, http::Verb::get, "/config"},
    {Access::console, http::Verb::get, "/routers"},
    {Access::console, http::Verb::get, "/shared-lists"},
    {Access::console, http::Verb::get, "/shared-filters"},
    {Access::console, http::Verb::get, "/routers/:id"},
    {Access::console, http::Verb::get, "/setup"},
    {Access::console, http::Verb::get, "/waves"},
    {Access::api, http::Verb::get, "/api/routers"},
    {Access::api, http::Verb::get, "/api/routers/:id"},
    {Access::api, http::Verb::post, "/api/routers", "router_write"},
    {Access::api, http::Verb::put, "/api/routers/:id", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/keygen", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/onboard", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/install-key", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/bgp-intent"},
    {Access::api, http::Verb::put, "/api/routers/:id/bgp-intent", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/bgp-intent/upstreams", "router_write"},
    {Access::api, http::Verb::put, "/api/routers/:id/bgp-intent/upstreams/:uid", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id/bgp-intent/upstreams/:uid", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/bgp-intent/peers", "router_write"},
    {Access::api, http::Verb::put, "/api/routers/:id/bgp-intent/peers/:pid", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id/bgp-intent/peers/:pid", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/bgp-intent/peers/:pid/irr-refresh", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/bgp-sync/preview"},
    {Access::api, http::Verb::post, "/api/routers/:id/bgp-sync/apply", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/bgp-live"},
    {Access::api, http::Verb::post, "/api/routers/:id/bgp-intent/adopt", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/baseline-preview"},
    {Access::api, http::Verb::post, "/api/routers/:id/baseline-apply", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/command", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/commit-confirmed", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/confirm-commit", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/rollback", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/rollback-compare", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/interface-ip", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id/interface-ip", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/config-backup", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/config-versions"},
    {Access::api, http::Verb::get, "/api/routers/:id/config-versions/:vid", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/config-diff", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/health"},
    {Access::api, http::Verb::get, "/api/routers/:id/interfaces"},
    {Access::api, http::Verb::get, "/api/routers/:id/bgp"},
    {Access::api, http::Verb::get, "/api/routers/:id/routes"},
    {Access::api, http::Verb::get, "/api/routers/:id/route-lookup"},
    {Access::api, http::Verb::get, "/api/routers/:id/config", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/alarms"},
    {Access::api, http::Verb::get, "/api/routers/:id/environment"},
    {Access::api, http::Verb::get, "/api/routers/:id/prefix-lists"},
    {Access::api, http::Verb::get, "/api/routers/:id/prefix-lists/:name"},
    {Access::api, http::Verb::get, "/api/routers/:id/bgp-groups"},
    {Access::api, http::Verb::post, "/api/routers/:id/prefix-entry", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id/prefix-entry", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/ip-prefixes"},
    {Access::api, http::Verb::post, "/api/routers/:id/ip-prefixes/announce", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/ip-prefixes/withdraw", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/bridge-domains", "router_write"},
    {Access::api, http::Verb::delete_, "/api/routers/:id/bridge-domains/:name", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/backbone"},
    {Access::api, http::Verb::post, "/api/routers/:id/backbone/configure", "router_write"},
    {Access::api, http::Verb::post, "/api/routers/:id/backbone/ibgp", "router_write"},
    {Access::api, http::Verb::get, "/api/edges/:id/remote/status"},
    {Access::api, http::Verb::get, "/api/edges/:id/remote/peers"},
    {Access::api, http::Verb::get, "/api/edges/:id/remote/config"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/config", "router_write"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/restart"},
    {Access::api, http::Verb::get, "/api/deploy"},
    {Access::api, http::Verb::post, "/api/deploy"},
    {Access::api, http::Verb::get, "/api/deploy/:id"},
    {Access::api, http::Verb::delete_, "/api/deploy/:id"},
    {Access::api, http::Verb::post, "/api/deploy/:id/test"},
    {Access::api, http::Verb::post, "/api/deploy/:id/run"},
    {Access::api, http::Verb::post, "/api/adopt"},
    {Access::api, http::Verb::get, "/api/adopt"},
    {Access::public_route, http::Verb::get, "/adopt/:token"},
    {Access::public_route, http::Verb::get, "/adopt/:token/binary"},
    {Access::public_route, http::Verb::post, "/adopt/:token/confirm"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/relink-central"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/peers"},
    {Access::api, http::Verb::delete_, "/api/edges/:id/remote/peers/:ip"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/peers/:ip/enable"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/peers/:ip/disable"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/update"},
    {Access::api, http::Verb::get, "/api/edges/:id/remote/backbone-health"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/backbone-keygen"},
    {Access::api, http::Verb::get, "/api/edges/:id/remote/backbone-config"},
    {Access::api, http::Verb::post, "/api/edges/:id/remote/backbone-config"},
    {Access::api, http::Verb::get, "/api/customers"},
    {Access::api, http::Verb::post, "/api/customers"},
    {Access::api, http::Verb::post, "/api/customers/sync-all"},
    {Access::api, http::Verb::get, "/api/customers/:id"},
    {Access::api, http::Verb::put, "/api/customers/:id"},
    {Access::api, http::Verb::delete_, "/api/customers/:id"},
    {Access::api, http::Verb::post, "/api/customers/:id/prefixes"},
    {Access::api, http::Verb::delete_, "/api/customers/:id/prefixes/*prefix"},
    {Access::api, http::Verb::post, "/api/customers/:id/sync"},
    {Access::console, http::Verb::get, "/customers"},
    {Access::api, http::Verb::get, "/api/asn/:asn"},
    {Access::console, http::Verb::get, "/asn-lookup"},
    {Access::api, http::Verb::get, "/api/waves"},
    {Access::deployer, http::Verb::get, "/api/deployer/waves"},
    {Access::api, http::Verb::post, "/api/waves", "router_write"},
    {Access::api, http::Verb::put, "/api/waves/:code", "router_write"},
    {Access::api, http::Verb::post, "/api/waves/:code/status", "router_write"},
    {Access::api, http::Verb::delete_, "/api/waves/:code", "router_write"},
    {Access::api, http::Verb::get, "/api/wave-ipam"},
    {Access::api, http::Verb::put, "/api/wave-ipam", "router_write"},
    {Access::api, http::Verb::get, "/api/waves/:code/junos"},
    {Access::api, http::Verb::get, "/api/waves/:code/switch-junos"},
    {Access::api, http::Verb::post, "/api/waves/:code/turnup", "router_write"},
    {Access::api, http::Verb::post, "/api/waves/:code/switch-turnup", "router_write"},
    {Access::api, http::Verb::post, "/api/waves/:code/check"},
    {Access::api, http::Verb::post, "/api/deployer-keys", "router_write"},
    {Access::api, http::Verb::get, "/api/deployer-keys"},
    {Access::api, http::Verb::delete_, "/api/deployer-keys"},
    {Access::api, http::Verb::delete_, "/api/deployer-keys/:id"},
    {Access::api, http::Verb::get, "/api/shared-lists"},
    {Access::api, http::Verb::get, "/api/shared-lists/:name"},
    {Access::api, http::Verb::put, "/api/shared-lists/:name", "router_write"},
    {Access::api, http::Verb::delete_, "/api/shared-lists/:name", "router_write"},
    {Access::api, http::Verb::post, "/api/shared-lists/:name/sync", "router_write"},
    {Access::api, http::Verb::get, "/api/control-plane/status"},
    {Access::api, http::Verb::post, "/api/control-plane/sync"},
    // The field tool's releases.
    {Access::api, http::Verb::get, "/api/deployer-releases"},
    {Access::api, http::Verb::post, "/api/deployer-releases"},
    {Access::api, http::Verb::delete_, "/api/deployer-releases/:platform/:version"},
    {Access::public_route, http::Verb::get, "/api/public/deployer/latest"},
    {Access::public_route, http::Verb::get, "/api/public/deployer/download/:platform"},
    {Access::public_route, http::Verb::get, "/api/public/deployer/installer/:platform"},
    {Access::console, http::Verb::get, "/deployer"},
    {Access::api, http::Verb::get, "/api/shared-sync"},
    {Access::api, http::Verb::put, "/api/shared-sync", "router_write"},
    {Access::api, http::Verb::post, "/api/shared-sync/run", "router_write"},
    {Access::api, http::Verb::post, "/api/shared-lists-import", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/firewall-terms"},
    {Access::api, http::Verb::post, "/api/shared-lists-convert-filter", "router_write"},
    // The field deployer's wave workflow.
    {Access::deployer, http::Verb::post, "/api/deployer/waves"},
    {Access::deployer, http::Verb::get, "/api/deployer/waves/:code/plan"},
    {Access::deployer, http::Verb::post, "/api/deployer/waves/:code/report"},
    {Access::deployer, http::Verb::post, "/api/deployer/waves/:code/check"},
    {Access::api, http::Verb::get, "/api/shared-filters"},
    {Access::api, http::Verb::get, "/api/shared-filters/:name"},
    {Access::api, http::Verb::put, "/api/shared-filters/:name", "router_write"},
    {Access::api, http::Verb::delete_, "/api/shared-filters/:name", "router_write"},
    {Access::api, http::Verb::post, "/api/shared-filters/:name/sync", "router_write"},
    {Access::api, http::Verb::post, "/api/shared-filters-import", "router_write"},
    {Access::api, http::Verb::get, "/api/routers/:id/firewall-filters"},
};

// Builds the label a failed check prints: access class, method as it appears on the wire, pattern,
// and the extra guard after a plus sign. A row with guard "router_write" ends in " +router_write",
// while a row without one ends at its path, so a row that differs only in its guard can still be
// told apart in the output.
std::string describe(const RouteEntry& e) {
  // Each piece is turned into a std::string first, so that + joins text. Beast spells the verb, so
  // delete_ comes out as DELETE.
  return std::string(access_name(e.access)) + " " + std::string(http::beast_http::to_string(e.method)) + " " + e.path +
         (e.guard.empty() ? "" : " +" + e.guard);
}

// Compares the server's own table with kLandedRoutes in both directions, then checks that the
// router holds the same routes in the same order with the expected number of middlewares. A route
// added to, removed from or reclassified in the server fails here until the list above changes
// with it.
TEST(RouteTable, HoldsEveryLandedRouteInItsClass) {
  // Declared before the server because locals are destroyed in reverse order: the server that was
  // given this path goes first, and the directory object outlives it.
  test::ScratchDir dir;
  // This test only reads the table and the router in process and sends no request, so the server
  // is started with listening off. The credentials test further down needs a port and leaves the
  // option at its default.
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  // A reference into the running server's table, valid only while admin lives.
  const auto& entries = admin.server().route_table().entries();
  // First direction: each expected row must be registered. The search ignores position, so rows in
  // kLandedRoutes may stand in whatever order reads best.
  for (const auto& want : kLandedRoutes)
    EXPECT_NE(std::ranges::find(entries, want), entries.end()) << "missing: " << describe(want);
  // Second direction: each registered row must be expected. Without this pass a new route could
  // land, perhaps in the wrong access class, and the first loop would still succeed.
  for (const auto& have : entries)
    EXPECT_NE(std::ranges::find(kLandedRoutes, have), kLandedRoutes.end()) << "unexpected: " << describe(have);

  // The table and the router agree route for route.
  const auto routes = admin.server().get_router().routes();
  // An ASSERT rather than an EXPECT, because the loop below uses one index for both containers.
  // With unequal sizes it could read past the end of entries, so the test has to stop here.
  ASSERT_EQ(routes.size(), entries.size());
  // Here order does count: row i of the table must describe route i of the router. A route given
  // to one and not to the other, or registered in a different sequence, shows up as a mismatch at
  // that index.
  for (std::size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i].path, entries[i].path);
    EXPECT_EQ(routes[i].method, entries[i].method);
    // The expected middleware count follows from the row: a public route has none, a guarded class
    // has one, and a named guard adds a second. So GET /health expects 0, GET /api/peers 1 and
    // POST /api/routers with "router_write" 2. The public case is tested first, so such a row
    // expects 0 whatever its guard field holds.
    const std::size_t guards = entries[i].access == Access::public_route ? 0u : entries[i].guard.empty() ? 1u : 2u;
    // Only the number of middlewares is compared here, not which ones they are. What the access
    // check does with a request is covered by GuardedRoutesRefuseWithoutCredentials.
    EXPECT_EQ(routes[i].middleware, guards) << describe(entries[i]);
  }
}

// Router routes wait on routers over SSH: their answers get 15 minutes (the
// deployer's key generation and onboarding too, and a shared list's import
// and conversion, a shared filter's import), the fleet-wide ones (a shared
// list's or filter's sync and removal, router by router) 60; an
// edge's configuration push with restart makes two 15 s calls and its
// self-update waits for the download; a deployment's test dials for up to
// 20 s and probes the host; a download streams for up to 10 minutes; a
// customer change pushes to every edge, 15 s per address and edge, so the
// customer API gets 5 minutes, and so does the ASN lookup, which asks every
// edge in turn; the daemon's self-update 10; a release upload, whose answer
// counts from the end of its body, 2; a wave turn-up and a wave check work
// over SSH like the router routes, and so do the deployer's wave report (a
// "verified" one probes) and wave check; every other route gets the
// listener's write time-out.
TEST(RouteTable, RouterRoutesAnswerWithinTheirOwnDeadline) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  const auto& router = admin.server().get_router();
  // Walks the server's own table rather than kLandedRoutes, so a newly registered route is checked
  // at once and has to match either one of the rules below or the zero default.
  for (const auto& e : admin.server().route_table().entries()) {
    // A copy, because the next loop rewrites it into a request path. The rules further down keep
    // comparing e.path, which still holds the pattern with its parameter names.
    std::string path = e.path;
    // Replaces one parameter per pass, from its colon up to the next slash or the end of the
    // string. In "/api/routers/:id/config-versions/:vid" the first colon is at 13 and the next
    // slash at 16, so three characters become "x1"; the second pass finds no slash and replaces
    // the rest, giving "/api/routers/x1/config-versions/x1". The loop ends because "x1" holds no
    // colon. A catch-all such as "*filepath" is left as written.
    for (auto at = path.find(':'); at != std::string::npos; at = path.find(':'))
      path.replace(at, path.find('/', at) == std::string::npos ? std::string::npos : path.find('/', at) - at, "x1");
    // Zero is the expected answer for a route without a deadline of its own. The rules that follow
    // are separate ifs, not an else chain, so if a path matched two of them the later one would
    // win; keep that in mind when adding a broad prefix.
    std::chrono::milliseconds want{0};
    // A prefix match, so it takes in the plain list and create routes on "/api/routers" as well as
    // everything below a router's id. Paths under "/api/deployer/routers" do not start this way
    // and need the exact matches that follow.
    if (e.path.starts_with("/api/routers")) want = std::chrono::minutes(15);
    // Exact patterns, so the deployer's other router routes, such as its config and
    // config-versions, stay at zero. The three import and convert paths are single segments that
    // merely begin like the shared list and filter routes.
    if (e.path == "/api/deployer/routers/:id/keygen" || e.path == "/api/deployer/routers/:id/onboard" ||
        e.path == "/api/shared-lists-import" || e.path == "/api/shared-lists-convert-filter" ||
        e.path == "/api/shared-filters-import")
      want = std::chrono::minutes(15);
    // The method matters for the second pattern: GET and PUT share it with DELETE and must stay at
    // zero. The sync pattern is registered for POST alone, so its path is enough.
    if (e.path == "/api/shared-lists/:name/sync" || (e.method == http::Verb::delete_ && e.path == "/api/shared-lists/:name"))
      want = std::chrono::minutes(60);
    // Same split as for shared lists: removing a filter gets the hour, while reading or storing it
    // under the same pattern keeps zero.
    if (e.path == "/api/shared-filters/:name/sync" ||
        (e.method == http::Verb::delete_ && e.path == "/api/shared-filters/:name"))
      want = std::chrono::minutes(60);
    // Two calls of 15 s make 30 s, so 45 s leaves 15 s to spare. The GET on this same path only
    // reads the configuration and expects zero, hence the method test.
    if (e.method == http::Verb::post && e.path == "/api/edges/:id/remote/config") want = std::chrono::seconds(45);
    if (e.path == "/api/edges/:id/remote/update") want = std::chrono::minutes(12);
    if (e.path == "/api/deploy/:id/test") want = std::chrono::minutes(3);
    // Both patterns hand out a binary, one at a fixed path and one under an adoption token. The
    // other two adopt routes, the script path and confirm, expect zero.
    if (e.path == "/update/binary" || e.path == "/adopt/:token/binary") want = std::chrono::minutes(10);
    // The prefix gives the whole customer API the five minutes, reads included, not just the calls
    // that change something. The console page "/customers" does not begin with "/api" and stays at
    // zero.
    if (e.path.starts_with("/api/customers") || e.path == "/api/asn/:asn") want = std::chrono::minutes(5);
    // The self-update may wait for a timed install before its own.
    if (e.path == "/api/system/update") want = std::chrono::minutes(10);
    // Release downloads stream; an upload's answer counts from the end of its body.
    if (e.path.starts_with("/api/public/deployer/download") || e.path.starts_with("/api/public/deployer/installer"))
      want = std::chrono::minutes(10);
    // GET on the same path lists releases and expects zero. The DELETE route has a longer pattern,
    // so it does not match either.
    if (e.method == http::Verb::post && e.path == "/api/deployer-releases") want = std::chrono::minutes(2);
    // A turn-up connects, reads, commits and probes; a check probes two ends.
    if (e.path == "/api/waves/:code/turnup" || e.path == "/api/waves/:code/switch-turnup" ||
        e.path == "/api/waves/:code/check")
      want = std::chrono::minutes(15);
    // Only these two of the deployer's wave routes get the long deadline; listing, creating and
    // fetching a plan stay at zero.
    if (e.path == "/api/deployer/waves/:code/report" || e.path == "/api/deployer/waves/:code/check")
      want = std::chrono::minutes(15);
    // An exact comparison in milliseconds, so 45 s is 45000 and 15 minutes is 900000. It fails for
    // a deadline that is too long as well as for one that is missing, and a route given a new
    // deadline needs a rule above.
    EXPECT_EQ(router.answer_deadline(e.method, path), want) << describe(e);
  }
}

// A concrete path for a pattern: each parameter becomes a value.
std::string concrete(const std::string& pattern) {
  std::string out;
  std::size_t i = 0;
  // Copies the pattern character by character until a marker starts a parameter.
  // "/adopt/:token/binary" keeps "/adopt/", swaps ":token" for "x1" and then copies "/binary".
  while (i < pattern.size()) {
    if (pattern[i] == ':' || pattern[i] == '*') {
      // Has to be remembered now: the next loop moves i past the marker and the parameter's name,
      // and stops on the slash, which the else branch then copies.
      const bool rest = pattern[i] == '*';
      while (i < pattern.size() && pattern[i] != '/') ++i;
      out += rest ? "x/y" : "x1";
    } else {
      // Literal text, slashes included, passes through unchanged. The increment here and the inner
      // loop above both move i forward, so the scan always ends.
      out += pattern[i++];
    }
  }
  return out;
}

// Only POST, PUT and PATCH handlers read a body; whoever may send one to a
// public route needs no credentials, so those bodies stay small.
TEST(RouteTable, BodiesAreReadOnlyWhereTakenAndPublicOnesStaySmall) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  const auto& router = admin.server().get_router();
  // Records that the route with the exact limit was really met, since its check sits inside an if
  // that might never be entered.
  bool confirm_seen = false;
  for (const auto& e : admin.server().route_table().entries()) {
    // Asks the router what it would do with such a request without sending one. It takes a
    // concrete path because the router matches requests, not patterns.
    const auto plan = router.plan(e.method, concrete(e.path));
    // Shows that each registered pattern can be reached with its own method, and stops the test
    // otherwise, since the other fields of the plan are read next.
    ASSERT_TRUE(plan.matched) << describe(e);
    // DELETE is not among them, so a DELETE handler must take whatever it needs from the path or
    // the query and not from a body.
    const bool writes = e.method == http::Verb::post || e.method == http::Verb::put || e.method == http::Verb::patch;
    // Checked in both directions: a POST, PUT or PATCH route that takes no body fails just as a
    // GET, HEAD or DELETE route that takes one does.
    EXPECT_EQ(plan.takes_body, writes) << describe(e);
    // In the list above only POST /adopt/:token/confirm meets both conditions, as the other public
    // routes are GET or HEAD. The check is general so that the next public route with a body falls
    // under the same ceiling.
    if (e.access == Access::public_route && plan.takes_body) {
      // The limit must also be above zero, so that a public route that takes a body has a real
      // allowance and does not pass the ceiling check with 0.
      EXPECT_GT(plan.body_limit, 0u) << describe(e);
      EXPECT_LE(plan.body_limit, kPublicBodyLimit) << describe(e);
    }
    if (e.path == "/adopt/:token/confirm") {
      confirm_seen = true;
      // 64 shifted left by 10 is 65536 bytes, or 64 KiB. This pins the exact value, where the
      // checks above only give a range.
      EXPECT_EQ(plan.body_limit, 64u << 10);
    }
  }
  // Without this, renaming or dropping the confirm route would skip the exact check and the test
  // would still pass.
  EXPECT_TRUE(confirm_seen);
}

// Sends a real request without credentials to each guarded route and checks the refusal its class
// gives. The list includes calls such as POST /api/system/restart, so the refusal has to come
// before the handler runs.
TEST(RouteTable, GuardedRoutesRefuseWithoutCredentials) {
  test::ScratchDir dir;
  // Started with the default options, unlike in the other tests, because the requests below go
  // through admin.port().
  test::RunningAdminServer admin(dir.path());
  for (const auto& e : admin.server().route_table().entries()) {
    // Public routes answer without credentials, so there is no refusal to look for.
    if (e.access == Access::public_route) continue;
    // Only the port, method and path are passed. The "x1" values need not name anything that
    // exists: a route that looked up its router or customer before checking access would not give
    // the status expected below.
    auto r = test::http_request(admin.port(), http::beast_http::to_string(e.method), concrete(e.path));
    // Stops the test when no response came back, because r is dereferenced in both branches below.
    ASSERT_TRUE(r) << describe(e);
    // Console routes are pages opened in a browser, so the refusal is a redirect that takes the
    // visitor to the login page. Both the status and the target are checked.
    if (e.access == Access::console) {
      EXPECT_EQ(r->status, 302) << describe(e);
      EXPECT_EQ(r->header("location"), "/login") << describe(e);
    } else {
      // The API, deployer and websocket classes all land here: their callers are programs, which
      // get a plain 401 instead of a redirect to a page. A new access class would also be held to
      // 401 unless it gets its own branch.
      EXPECT_EQ(r->status, 401) << describe(e);
    }
  }
}

}  // namespace
}  // namespace cvbgp::api
