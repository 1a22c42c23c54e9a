// Static routes against the in-memory speaker.
#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "bgp/static_route_manager.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

// The manager works through the server, and the server through the fake, so a route added at the
// top can be checked as paths and calls at the bottom. Declaration order matters: each member is
// built from the one before it.
struct StaticRoutes : ::testing::Test {
  base::Context ctx = base::Context::background();
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<Server> server =
      std::make_shared<Server>(ServerConfig{.asn = test_fabric::kAsn, .router_id = "10.0.0.1"}, fake);
  StaticRouteManager manager{server};

  // Edges have to be known before routes are added, since a route names them by id. hou has a peer
  // address, lax has a public one as well, and ams has just the public one, which makes it the
  // edge that cannot be announced.
  void SetUp() override {
    ASSERT_TRUE(server->add_edge(ctx, {.id = "hou", .short_name = "hou", .peer_ip = "192.0.2.1"}));
    ASSERT_TRUE(server->add_edge(ctx, {.id = "lax", .short_name = "lax", .peer_ip = "192.0.2.2", .public_ipv4 = "203.0.113.2"}));
    ASSERT_TRUE(server->add_edge(ctx, {.id = "ams", .short_name = "ams", .public_ipv4 = "203.0.113.3"}));
  }
  std::vector<std::string> next_hops() const {
    std::vector<std::string> out;
    for (const auto& p : fake->paths()) {
      auto nh = p.attributes.next_hop ? p.attributes.next_hop : p.attributes.mp_next_hop;
      out.push_back(speaker::nlri_text(p.nlri) + " via " + (nh ? nh->to_string() : "-"));
    }
    return out;
  }
};

TEST_F(StaticRoutes, OnePathPerTargetEdgeWithItsAttributes) {
  test::LogCapture logs;
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r1", .prefix = "10.1.2.3/24", .edge_ids = {"hou", "lax"},
                                      .communities = {"300:7"}, .local_pref = 250, .is_active = true}));
  EXPECT_EQ(next_hops(), (std::vector<std::string>{"10.1.2.0/24 via 192.0.2.1", "10.1.2.0/24 via 192.0.2.2"}));
  for (const auto& p : fake->paths()) {
    EXPECT_EQ(p.family, speaker::kIpv4Unicast);
    EXPECT_EQ(p.attributes.origin, speaker::Origin::igp);
    EXPECT_EQ(p.attributes.local_pref, 250u);
    EXPECT_EQ(p.attributes.large_communities,
              (std::vector<speaker::LargeCommunity>{{test_fabric::kAsn, 0, 200}, {300, 0, 7}}));
  }
  // Lines follow the order of edge_ids, so index 1 belongs to lax.
  auto injected = logs.with_message("Static route injected");
  ASSERT_EQ(injected.size(), 2u);
  EXPECT_EQ(injected[1]["next_hop"], "192.0.2.2");
  EXPECT_EQ(injected[1]["edge"], "lax");

  ASSERT_TRUE(manager.add_route(ctx, {.id = "r6", .prefix = "2001:db8::/48", .edge_ids = {"hou"}, .is_active = true}));
  EXPECT_EQ(fake->paths().back().family, speaker::kIpv6Unicast);
}

// Edges are handled one by one. ams fails and is logged, yet hou is still announced and the call
// succeeds, so callers learn of a partial injection from the log.
TEST_F(StaticRoutes, EdgeWithoutPeerIpIsLoggedAndTheOthersGoOn) {
  test::LogCapture logs;
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r1", .prefix = "10.0.0.0/8", .edge_ids = {"ams", "hou"}, .is_active = true}));
  EXPECT_EQ(next_hops(), (std::vector<std::string>{"10.0.0.0/8 via 192.0.2.1"}));
  EXPECT_EQ(logs.with_message("Failed to build path attrs")[0]["edge"], "ams");

  // A refusal by the speaker is treated the same way: logged, while add_route still reports
  // success.
  fake->fail("add_path", "table full");
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r2", .prefix = "10.9.0.0/16", .edge_ids = {"hou"}, .is_active = true}));
  EXPECT_EQ(logs.with_message("Failed to inject route").size(), 1u);
}

TEST_F(StaticRoutes, ReplacementWithdrawsTheOldPathsFirst) {
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r1", .prefix = "10.1.0.0/16", .edge_ids = {"hou", "lax"}, .is_active = true}));
  // Drops the calls of the first add, so the list below holds just those of the replacement.
  fake->clear_calls();
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r1", .prefix = "10.2.0.0/16", .edge_ids = {"lax"}, .is_active = true}));
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"delete_path 10.1.0.0/16", "delete_path 10.1.0.0/16",
                                                     "add_path 10.2.0.0/16"}));
  EXPECT_EQ(next_hops(), (std::vector<std::string>{"10.2.0.0/16 via 192.0.2.2"}));
  EXPECT_EQ(manager.list_routes().size(), 1u);
}

// Storing a route and announcing it are separate: all four are kept, including the one whose
// prefix is refused, and none produces a path.
TEST_F(StaticRoutes, InactiveUnknownEdgesAndBadPrefixes) {
  test::LogCapture logs;
  ASSERT_TRUE(manager.add_route(ctx, {.id = "off", .prefix = "10.3.0.0/16", .edge_ids = {"hou"}}));
  ASSERT_TRUE(manager.add_route(ctx, {.id = "nowhere", .prefix = "10.4.0.0/16", .edge_ids = {"gone"}, .is_active = true}));
  ASSERT_TRUE(manager.add_route(ctx, {.id = "none", .prefix = "10.5.0.0/16", .is_active = true}));
  // Counts "nowhere", whose edge id matches nothing, and "none", which lists no edge. "off" is
  // inactive and does not get that far.
  EXPECT_EQ(logs.with_message("No edges assigned to route, skipping injection").size(), 2u);
  auto bad = manager.add_route(ctx, {.id = "bad", .prefix = "10.1.2.0/33", .edge_ids = {"hou"}, .is_active = true});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid prefix 10.1.2.0/33: ")) << bad.error().message();
  EXPECT_TRUE(fake->paths().empty());
  // The route with the bad prefix is among the four: add_route returned an error, but the record
  // was stored all the same.
  EXPECT_EQ(manager.list_routes().size(), 4u);
  EXPECT_TRUE(manager.get_route("bad"));
  EXPECT_FALSE(manager.get_route("off")->is_active);
}

// The route starts inactive, so the first toggle is what announces it. Switching on twice must
// leave one path, not two.
TEST_F(StaticRoutes, ToggleRemoveAndReInject) {
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r1", .prefix = "10.1.0.0/16", .edge_ids = {"hou"}}));
  ASSERT_TRUE(manager.toggle_route(ctx, "r1", true));
  EXPECT_EQ(fake->paths().size(), 1u);
  ASSERT_TRUE(manager.toggle_route(ctx, "r1", true));
  EXPECT_EQ(fake->paths().size(), 1u);
  ASSERT_TRUE(manager.toggle_route(ctx, "r1", false));
  EXPECT_TRUE(fake->paths().empty());
  EXPECT_FALSE(manager.get_route("r1")->is_active);
  ASSERT_TRUE(manager.toggle_route(ctx, "r1", true));
  fake->clear_calls();
  // Adds the active route again without withdrawing it first, so the single expected call is an
  // add.
  manager.re_inject_all(ctx);
  EXPECT_EQ(fake->calls(), (std::vector<std::string>{"add_path 10.1.0.0/16"}));
  ASSERT_TRUE(manager.remove_route(ctx, "r1"));
  EXPECT_TRUE(fake->paths().empty());
  // Both operations on a route that is gone must fail with the same text.
  for (auto r : {manager.remove_route(ctx, "r1"), manager.toggle_route(ctx, "r1", true)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "route r1 not found");
  }
}

// A save writes the listing: the state file keeps its order, a replaced
// route its place, a removed and re-added one goes last.
TEST_F(StaticRoutes, ListingKeepsTheOrderOfFirstAddition) {
  // Added out of alphabetical order on purpose, so a listing sorted by id would fail. The order
  // goes c, a, b; replacing a changes nothing, d is appended, and c is removed and comes back
  // last.
  for (const char* id : {"r-c", "r-a", "r-b"})
    ASSERT_TRUE(manager.add_route(ctx, {.id = id, .prefix = "10.0.0.0/8", .edge_ids = {"hou"}}));
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r-a", .prefix = "10.9.0.0/16", .edge_ids = {"hou"}}));
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r-d", .prefix = "10.0.0.0/8"}));
  ASSERT_TRUE(manager.remove_route(ctx, "r-c"));
  ASSERT_TRUE(manager.add_route(ctx, {.id = "r-c", .prefix = "10.0.0.0/8"}));
  std::vector<std::string> ids;
  for (const auto& r : manager.list_routes()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"r-a", "r-b", "r-d", "r-c"}));
  // The replaced route keeps its place but has the new prefix.
  EXPECT_EQ(manager.get_route("r-a")->prefix, "10.9.0.0/16");
}

}  // namespace
}  // namespace cvbgp::bgp
