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

using enum Access;
using http::Verb;

// One row per route that has landed; a route joins this table when its
// handler does.
const std::vector<RouteEntry> kLandedRoutes = {
    {public_route, Verb::get, "/static/*filepath"},
    {public_route, Verb::head, "/static/*filepath"},
    {public_route, Verb::get, "/health"},
    {public_route, Verb::get, "/update/binary"},
    {public_route, Verb::get, "/login"},
    {public_route, Verb::get, "/oauth/start"},
    {public_route, Verb::get, "/auth/callback"},
    {public_route, Verb::get, "/auth/logout"},
    {websocket, Verb::get, "/ws"},
    {api, Verb::get, "/api/status"},
    {api, Verb::get, "/api/peers"},
    {api, Verb::post, "/api/peers"},
    {api, Verb::get, "/api/peers/:ip"},
    {api, Verb::put, "/api/peers/:ip"},
    {api, Verb::delete_, "/api/peers/:ip"},
    {api, Verb::post, "/api/peers/:ip/disable"},
    {api, Verb::post, "/api/peers/:ip/enable"},
    {api, Verb::post, "/api/peers/:ip/prefixes"},
    {api, Verb::delete_, "/api/peers/:ip/prefixes/:pfxid"},
    {api, Verb::get, "/api/edges"},
    {api, Verb::post, "/api/edges"},
    {api, Verb::put, "/api/edges/:id"},
    {api, Verb::delete_, "/api/edges/:id"},
    {api, Verb::get, "/api/edges/:id/config"},
    {api, Verb::get, "/api/edges/:id/edge-config"},
    {api, Verb::get, "/api/fabrics"},
    {api, Verb::post, "/api/fabrics"},
    {api, Verb::delete_, "/api/fabrics/:id"},
    {api, Verb::get, "/api/resolve/:ip"},
    {api, Verb::get, "/api/policies"},
    {api, Verb::get, "/api/policies/types"},
    {api, Verb::get, "/api/policies/compile-status"},
    {api, Verb::post, "/api/policies"},
    {api, Verb::put, "/api/policies/:id"},
    {api, Verb::delete_, "/api/policies/:id"},
    {api, Verb::post, "/api/policies/:id/toggle"},
    {api, Verb::get, "/api/validate/rpki"},
    {api, Verb::get, "/api/validate/irr"},
    {api, Verb::get, "/api/rpki/status"},
    {api, Verb::get, "/api/communities"},
    {api, Verb::get, "/api/communities/groups"},
    {api, Verb::post, "/api/communities/groups"},
    {api, Verb::delete_, "/api/communities/groups/:id"},
    {api, Verb::post, "/api/communities/groups/:id/entries"},
    {api, Verb::delete_, "/api/communities/groups/:id/entries/:entryId"},
    {api, Verb::get, "/api/metrics"},
    {api, Verb::post, "/api/sync"},
    {api, Verb::get, "/api/peers/:ip/routes/count"},
    {api, Verb::get, "/api/peers/:ip/routes/search"},
    {api, Verb::get, "/api/routes"},
    {api, Verb::get, "/api/routes/search"},
    {api, Verb::get, "/api/looking-glass"},
    {api, Verb::get, "/api/templates"},
    {api, Verb::get, "/api/templates/:name"},
    {api, Verb::put, "/api/templates/:name"},
    {api, Verb::delete_, "/api/templates/:name"},
    {deployer, Verb::get, "/api/deployer/templates"},
    {deployer, Verb::get, "/api/deployer/templates/:name"},
    {deployer, Verb::put, "/api/deployer/templates/:name"},
    {deployer, Verb::delete_, "/api/deployer/templates/:name"},
    {api, Verb::get, "/api/bgp-templates"},
    {api, Verb::get, "/api/bgp-templates/:name"},
    {api, Verb::put, "/api/bgp-templates/:name"},
    {api, Verb::delete_, "/api/bgp-templates/:name"},
    {api, Verb::get, "/api/system/config"},
    {api, Verb::post, "/api/system/config"},
    {api, Verb::post, "/api/system/restart"},
    {api, Verb::post, "/api/system/update"},
    {console, Verb::get, "/"},
    {console, Verb::get, "/peers"},
    {console, Verb::get, "/peers/:ip"},
    {console, Verb::get, "/routes"},
    {console, Verb::get, "/communities"},
    {console, Verb::get, "/edges"},
    {console, Verb::get, "/edges/:id"},
    {console, Verb::get, "/policies"},
    {console, Verb::get, "/config"},
    {console, Verb::get, "/routers"},
    {console, Verb::get, "/routers/:id"},
    {console, Verb::get, "/setup"},
    {api, Verb::get, "/api/routers"},
    {api, Verb::get, "/api/routers/:id"},
    {api, Verb::post, "/api/routers", "router_write"},
    {api, Verb::put, "/api/routers/:id", "router_write"},
    {api, Verb::delete_, "/api/routers/:id", "router_write"},
    {api, Verb::post, "/api/routers/:id/keygen", "router_write"},
    {api, Verb::post, "/api/routers/:id/onboard", "router_write"},
    {api, Verb::post, "/api/routers/:id/install-key", "router_write"},
    {api, Verb::get, "/api/routers/:id/bgp-intent"},
    {api, Verb::put, "/api/routers/:id/bgp-intent", "router_write"},
    {api, Verb::post, "/api/routers/:id/bgp-intent/upstreams", "router_write"},
    {api, Verb::put, "/api/routers/:id/bgp-intent/upstreams/:uid", "router_write"},
    {api, Verb::delete_, "/api/routers/:id/bgp-intent/upstreams/:uid", "router_write"},
    {api, Verb::post, "/api/routers/:id/bgp-intent/peers", "router_write"},
    {api, Verb::put, "/api/routers/:id/bgp-intent/peers/:pid", "router_write"},
    {api, Verb::delete_, "/api/routers/:id/bgp-intent/peers/:pid", "router_write"},
    {api, Verb::post, "/api/routers/:id/bgp-intent/peers/:pid/irr-refresh", "router_write"},
    {api, Verb::get, "/api/routers/:id/bgp-sync/preview"},
    {api, Verb::post, "/api/routers/:id/bgp-sync/apply", "router_write"},
    {api, Verb::get, "/api/routers/:id/bgp-live"},
    {api, Verb::post, "/api/routers/:id/bgp-intent/adopt", "router_write"},
    {api, Verb::get, "/api/routers/:id/baseline-preview"},
    {api, Verb::post, "/api/routers/:id/baseline-apply", "router_write"},
    {api, Verb::post, "/api/routers/:id/command", "router_write"},
    {api, Verb::post, "/api/routers/:id/commit-confirmed", "router_write"},
    {api, Verb::post, "/api/routers/:id/confirm-commit", "router_write"},
    {api, Verb::post, "/api/routers/:id/rollback", "router_write"},
    {api, Verb::get, "/api/routers/:id/rollback-compare", "router_write"},
    {api, Verb::post, "/api/routers/:id/interface-ip", "router_write"},
    {api, Verb::delete_, "/api/routers/:id/interface-ip", "router_write"},
    {api, Verb::post, "/api/routers/:id/config-backup", "router_write"},
    {api, Verb::get, "/api/routers/:id/config-versions"},
    {api, Verb::get, "/api/routers/:id/config-versions/:vid", "router_write"},
    {api, Verb::get, "/api/routers/:id/config-diff", "router_write"},
    {api, Verb::get, "/api/routers/:id/health"},
    {api, Verb::get, "/api/routers/:id/interfaces"},
    {api, Verb::get, "/api/routers/:id/bgp"},
    {api, Verb::get, "/api/routers/:id/routes"},
    {api, Verb::get, "/api/routers/:id/route-lookup"},
    {api, Verb::get, "/api/routers/:id/config", "router_write"},
    {api, Verb::get, "/api/routers/:id/alarms"},
    {api, Verb::get, "/api/routers/:id/environment"},
    {api, Verb::get, "/api/routers/:id/prefix-lists"},
    {api, Verb::get, "/api/routers/:id/prefix-lists/:name"},
    {api, Verb::get, "/api/routers/:id/bgp-groups"},
    {api, Verb::post, "/api/routers/:id/prefix-entry", "router_write"},
    {api, Verb::delete_, "/api/routers/:id/prefix-entry", "router_write"},
    {api, Verb::get, "/api/routers/:id/ip-prefixes"},
    {api, Verb::post, "/api/routers/:id/ip-prefixes/announce", "router_write"},
    {api, Verb::post, "/api/routers/:id/ip-prefixes/withdraw", "router_write"},
    {api, Verb::post, "/api/routers/:id/bridge-domains", "router_write"},
    {api, Verb::delete_, "/api/routers/:id/bridge-domains/:name", "router_write"},
    {api, Verb::get, "/api/routers/:id/backbone"},
    {api, Verb::post, "/api/routers/:id/backbone/configure", "router_write"},
    {api, Verb::post, "/api/routers/:id/backbone/ibgp", "router_write"},
    {api, Verb::get, "/api/edges/:id/remote/status"},
    {api, Verb::get, "/api/edges/:id/remote/peers"},
    {api, Verb::get, "/api/edges/:id/remote/config"},
    {api, Verb::post, "/api/edges/:id/remote/config"},
    {api, Verb::post, "/api/edges/:id/remote/restart"},
    {api, Verb::get, "/api/deploy"},
    {api, Verb::post, "/api/deploy"},
    {api, Verb::get, "/api/deploy/:id"},
    {api, Verb::delete_, "/api/deploy/:id"},
    {api, Verb::post, "/api/deploy/:id/test"},
    {api, Verb::post, "/api/deploy/:id/run"},
    {api, Verb::post, "/api/adopt"},
    {api, Verb::get, "/api/adopt"},
    {public_route, Verb::get, "/adopt/:token"},
    {public_route, Verb::get, "/adopt/:token/binary"},
    {public_route, Verb::post, "/adopt/:token/confirm"},
    {api, Verb::post, "/api/edges/:id/remote/relink-central"},
    {api, Verb::post, "/api/edges/:id/remote/peers"},
    {api, Verb::delete_, "/api/edges/:id/remote/peers/:ip"},
    {api, Verb::post, "/api/edges/:id/remote/peers/:ip/enable"},
    {api, Verb::post, "/api/edges/:id/remote/peers/:ip/disable"},
    {api, Verb::post, "/api/edges/:id/remote/update"},
    {api, Verb::get, "/api/edges/:id/remote/backbone-health"},
    {api, Verb::post, "/api/edges/:id/remote/backbone-keygen"},
    {api, Verb::get, "/api/edges/:id/remote/backbone-config"},
    {api, Verb::post, "/api/edges/:id/remote/backbone-config"},
};

std::string describe(const RouteEntry& e) {
  return std::string(access_name(e.access)) + " " + std::string(http::beast_http::to_string(e.method)) + " " + e.path +
         (e.guard.empty() ? "" : " +" + e.guard);
}

TEST(RouteTable, HoldsEveryLandedRouteInItsClass) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  const auto& entries = admin.server().route_table().entries();
  for (const auto& want : kLandedRoutes)
    EXPECT_NE(std::ranges::find(entries, want), entries.end()) << "missing: " << describe(want);
  for (const auto& have : entries)
    EXPECT_NE(std::ranges::find(kLandedRoutes, have), kLandedRoutes.end()) << "unexpected: " << describe(have);

  // The table and the router agree route for route.
  const auto routes = admin.server().get_router().routes();
  ASSERT_EQ(routes.size(), entries.size());
  for (std::size_t i = 0; i < routes.size(); ++i) {
    EXPECT_EQ(routes[i].path, entries[i].path);
    EXPECT_EQ(routes[i].method, entries[i].method);
    const std::size_t guards = entries[i].access == public_route ? 0u : entries[i].guard.empty() ? 1u : 2u;
    EXPECT_EQ(routes[i].middleware, guards) << describe(entries[i]);
  }
}

// Router routes wait on routers over SSH: their answers get 15 minutes; an
// edge's configuration push with restart makes two 15 s calls and its
// self-update waits for the download; a deployment's test dials for up to
// 20 s and probes the host; a download streams for up to 10 minutes; every
// other route gets the listener's write time-out.
TEST(RouteTable, RouterRoutesAnswerWithinTheirOwnDeadline) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  const auto& router = admin.server().get_router();
  for (const auto& e : admin.server().route_table().entries()) {
    std::string path = e.path;
    for (auto at = path.find(':'); at != std::string::npos; at = path.find(':'))
      path.replace(at, path.find('/', at) == std::string::npos ? std::string::npos : path.find('/', at) - at, "x1");
    std::chrono::milliseconds want{0};
    if (e.path.starts_with("/api/routers")) want = std::chrono::minutes(15);
    if (e.method == Verb::post && e.path == "/api/edges/:id/remote/config") want = std::chrono::seconds(45);
    if (e.path == "/api/edges/:id/remote/update") want = std::chrono::minutes(12);
    if (e.path == "/api/deploy/:id/test") want = std::chrono::minutes(3);
    if (e.path == "/update/binary" || e.path == "/adopt/:token/binary") want = std::chrono::minutes(10);
    EXPECT_EQ(router.answer_deadline(e.method, path), want) << describe(e);
  }
}

// A concrete path for a pattern: each parameter becomes a value.
std::string concrete(const std::string& pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ':' || pattern[i] == '*') {
      const bool rest = pattern[i] == '*';
      while (i < pattern.size() && pattern[i] != '/') ++i;
      out += rest ? "x/y" : "x1";
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

TEST(RouteTable, GuardedRoutesRefuseWithoutCredentials) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path());
  for (const auto& e : admin.server().route_table().entries()) {
    if (e.access == public_route) continue;
    auto r = test::http_request(admin.port(), http::beast_http::to_string(e.method), concrete(e.path));
    ASSERT_TRUE(r) << describe(e);
    if (e.access == console) {
      EXPECT_EQ(r->status, 302) << describe(e);
      EXPECT_EQ(r->header("location"), "/login") << describe(e);
    } else {
      EXPECT_EQ(r->status, 401) << describe(e);
    }
  }
}

}  // namespace
}  // namespace cvbgp::api
