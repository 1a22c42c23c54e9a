// The fabric import filter on the wire: an edge in fabric F beside its
// central, with ExaBGP as its local router, as edge B of F (with a backbone
// address) and as edge C outside every fabric. B's prefix reaches the router
// over the backbone with the wave preference and C's never does, until the
// fabric goes away or the filter is emptied; a restart rebuilds the filter
// from the state file before the API opens.
#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "bgp/fabric_tag.hpp"
#include "support/eventually.hpp"
#include "support/fabric_pair.hpp"
#include "support/loopback.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_fabric_pair_exabgp {
namespace {

TEST(FabricPairExabgp, TheFilterFollowsTheFabricAcrossDeletionEmptyPushAndRestart) {
  CVBGP_REQUIRE_PROGRAM(FabricPair::available(), "ExaBGP");
  FabricPair f({.net = LoopbackNet::kInteropFabricPairExabgp});
  ASSERT_TRUE(f.start()) << f.dump();
  auto& pair = f.pair();

  ASSERT_TRUE(f.mx().wait_established(pair.edge_ip(), 60s)) << f.dump();
  // The push naming F reaches the edge; B's prefix then comes over the backbone.
  EXPECT_TRUE(eventually(
      [&] {
        auto c = pair.edge_call("GET", "/api/fabric-config").body;
        return c.value("fabric_id", "") == f.fabric_id() && c.value("next_hop_map", base::Json::array()).size() == 1;
      },
      30s))
      << f.dump();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 60s)) << f.dump();
  EXPECT_FALSE(f.mx_route(f.c_prefix())) << "C is in no fabric" << f.dump();

  // A prefix of the MX reaches B with the edge's origin tag and the central's.
  const auto value = bgp::edge_community_value(pair.edge_short_name());
  const auto edge_tag = fmt::format("{}:2:{}", FabricPair::kAsn, value);
  const auto central_tag = bgp::origin_tag(FabricPair::kAsn, pair.edge_short_name());
  EXPECT_TRUE(eventually(
      [&] {
        auto r = f.b_route(f.mx_prefix());
        if (!r) return false;
        auto has = [&](const std::string& c) { return std::ranges::find(r->large_communities, c) != r->large_communities.end(); };
        return has(edge_tag) && has(central_tag);
      },
      60s))
      << edge_tag << " " << central_tag << f.dump();

  // F deleted: the edge is standalone and rejects everything from the central.
  ASSERT_EQ(pair.central_call("DELETE", "/api/fabrics/" + f.fabric_id()).status, 200) << f.dump();
  EXPECT_TRUE(eventually([&] { return pair.edge_call("GET", "/api/fabric-config").body.value("is_standalone", false); }, 30s))
      << f.dump();
  EXPECT_TRUE(eventually([&] { return !f.mx_route(f.b_prefix()); }, 30s)) << f.dump();

  // No accepted communities: every route of the central gets in, those the
  // standalone filter rejected included.
  auto pushed = pair.edge_call("POST", "/api/fabric-config",
                               base::Json{{"fabric_id", "manual"}, {"accept_communities", base::Json::array()}});
  ASSERT_EQ(pushed.status, 200) << pushed.body.dump();
  EXPECT_TRUE(eventually([&] { return f.mx_route(f.b_prefix()) && f.mx_route(f.c_prefix()); }, 30s)) << f.dump();

  // Back into F (the central pushes again), then a restart: the saved
  // configuration builds the filter before the API answers, and B's prefix
  // comes back over the backbone with no push in between.
  auto again = pair.central_call("POST", "/api/fabrics", base::Json{{"name", "F2"}});
  ASSERT_EQ(again.status, 201);
  const auto f2 = again.body.value("id", "");
  auto edges = pair.central_call("GET", "/api/edges").body;
  for (const auto& e : edges) {
    if (e.value("short_name", "") != "edgeb" && e.value("id", "") != pair.edge_id()) continue;
    base::Json body = e;
    body["fabric_id"] = f2;
    ASSERT_EQ(pair.central_call("PUT", "/api/edges/" + e.value("id", ""), body).status, 200) << f.dump();
  }
  ASSERT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 60s)) << f.dump();
  ASSERT_TRUE(eventually([&] { return !f.mx_route(f.c_prefix()); }, 30s)) << f.dump();

  ASSERT_EQ(pair.stop_edge(), 0) << f.dump();
  ASSERT_TRUE(f.mx().wait_down(pair.edge_ip(), 30s)) << f.dump();
  ASSERT_TRUE(pair.start_edge()) << f.dump();
  const auto log = pair.edge().err();
  const auto applied = log.find("Fabric import: community filter + MPLS next-hop rewriting applied");
  const auto listening = log.find("Edge API listening");
  ASSERT_NE(applied, std::string::npos) << f.dump();
  ASSERT_NE(listening, std::string::npos) << f.dump();
  EXPECT_LT(applied, listening) << f.dump();
  EXPECT_TRUE(f.mx().wait_established(pair.edge_ip(), 60s)) << f.dump();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 60s)) << f.dump();
  EXPECT_EQ(pair.edge().err().find("Fabric config received from central"), std::string::npos)
      << "no new push" << f.dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_fabric_pair_exabgp
