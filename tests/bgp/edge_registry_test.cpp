#include <algorithm>

#include "server_fixture.hpp"

namespace cvbgp::bgp {
namespace {

Edge edge(std::string id, std::string short_name, std::string peer_ip, bool enabled = true) {
  return Edge{.id = std::move(id),
              .name = "edge-" + short_name,
              .short_name = short_name,
              .description = "POP " + short_name,
              .peer_ip = std::move(peer_ip),
              .is_enabled = enabled};
}

std::vector<std::string> short_names(const std::vector<Edge>& edges) {
  std::vector<std::string> out;
  for (const auto& e : edges) out.push_back(e.short_name);
  return out;
}

TEST_F(BgpServerTest, EdgesAreListedInByteOrderOfShortName) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "b", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "A", "10.1.0.2")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e3", "a", "10.1.0.3")));
  auto list = server->list_edges(ctx);
  ASSERT_TRUE(list);
  EXPECT_EQ(short_names(*list), (std::vector<std::string>{"A", "a", "b"}));
}

TEST_F(BgpServerTest, EnabledEdgeBecomesIbgpNeighbor) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  auto n = server->get_neighbor(ctx, "10.1.0.1");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->name, "edge-ams");
  EXPECT_EQ(n->description, "POP ams");
  EXPECT_EQ(n->peer_type, "internal");
  EXPECT_EQ(n->peer_asn, 65000u);

  // public_ipv4 stands in for an empty peer_ip.
  auto fra = edge("e2", "fra", "");
  fra.public_ipv4 = "203.0.113.5";
  ASSERT_TRUE(server->add_edge(ctx, fra));
  EXPECT_TRUE(server->get_neighbor(ctx, "203.0.113.5"));
}

TEST_F(BgpServerTest, EdgeWithoutAddressOrDisabledIsOnlyStored) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "fra", "10.1.0.2", false)));
  EXPECT_TRUE(server->get_edge(ctx, "e1"));
  EXPECT_TRUE(server->get_edge(ctx, "e2"));
  EXPECT_TRUE(fake->peer_addresses().empty());
  EXPECT_TRUE(server->list_neighbors(ctx)->empty());
}

TEST_F(BgpServerTest, ReplacingAnEdgeUpdatesItsNeighbor) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  auto renamed = edge("e1", "ams", "10.1.0.1");
  renamed.description = "Amsterdam";
  ASSERT_TRUE(server->add_edge(ctx, renamed));
  EXPECT_EQ(server->get_edge(ctx, "e1")->description, "Amsterdam");
  EXPECT_EQ(fake->peer("10.1.0.1")->description, "Amsterdam");
  EXPECT_EQ(logs.with_message("Updated neighbor").size(), 1u);
}

TEST_F(BgpServerTest, DisablingAnEdgeKeepsItsSessionUntilRemoved) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1", false)));
  EXPECT_FALSE(server->get_edge(ctx, "e1")->is_enabled);
  EXPECT_TRUE(fake->peer("10.1.0.1"));
  ASSERT_TRUE(server->remove_edge(ctx, "e1"));
  EXPECT_FALSE(fake->peer("10.1.0.1"));
  EXPECT_FALSE(server->get_neighbor(ctx, "10.1.0.1"));
}

TEST_F(BgpServerTest, AddressChangeLeavesExactlyOneNeighbor) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.9")));
  EXPECT_EQ(fake->peer_addresses(), std::vector<std::string>{"10.1.0.9"});
  auto list = server->list_neighbors(ctx);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].neighbor_ip, "10.1.0.9");

  // Disabled with a new address: the old session goes, no new one comes.
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.10", false)));
  EXPECT_TRUE(fake->peer_addresses().empty());
}

TEST_F(BgpServerTest, AddressChangeKeepsANeighborAnotherEdgeStillUses) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "ams2", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.9")));
  auto addresses = fake->peer_addresses();
  std::ranges::sort(addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.1.0.1", "10.1.0.9"}));
}

TEST_F(BgpServerTest, EdgeStaysStoredWhenItsNeighborIsRefused) {
  fake->fail("add_peer", "no room");
  auto r = server->add_edge(ctx, edge("e1", "ams", "10.1.0.1"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "adding peer 10.1.0.1: no room");
  EXPECT_TRUE(server->get_edge(ctx, "e1"));
}

TEST_F(BgpServerTest, RemovingEdges) {
  // Never enabled: forgotten, and the speaker's refusal comes back wrapped.
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1", false)));
  auto r = server->remove_edge(ctx, "e1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "removing peer 10.1.0.1: peer 10.1.0.1 not found");
  EXPECT_FALSE(server->get_edge(ctx, "e1"));

  // Unknown id, and an edge without address: no error, no speaker call.
  fake->clear_calls();
  EXPECT_TRUE(server->remove_edge(ctx, "nope"));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "fra", "")));
  EXPECT_TRUE(server->remove_edge(ctx, "e2"));
  EXPECT_TRUE(fake->calls().empty());

  auto missing = server->get_edge(ctx, "e2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "edge e2 not found");
}

TEST_F(BgpServerTest, ListedEdgesCarryTheirNeighborsLiveFields) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "fra", "")));
  fake->set_state("10.1.0.1", speaker::PeerState::established);
  fake->set_counters("10.1.0.1", speaker::kIpv4Unicast, {.received = 42});
  ASSERT_TRUE(server->list_neighbors(ctx));
  auto list = server->list_edges(ctx);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].status, "established");
  EXPECT_EQ((*list)[0].prefixes_received, 42u);
  EXPECT_EQ((*list)[1].status, "");
  // The copies handed out are the caller's own.
  (*list)[0].name = "changed";
  EXPECT_EQ(server->get_edge(ctx, "e1")->name, "edge-ams");
  EXPECT_EQ(server->get_edge(ctx, "e1")->status, "established");
}

TEST_F(BgpServerTest, ResolverFollowsTheRegistry) {
  ASSERT_TRUE(server->add_edge(ctx, edge("e1", "ams", "10.1.0.1")));
  ASSERT_TRUE(server->add_edge(ctx, edge("e2", "fra", "10.1.0.2")));
  EXPECT_EQ(server->resolver().edges().size(), 2u);
  ASSERT_TRUE(server->remove_edge(ctx, "e1"));
  auto edges = server->resolver().edges();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].id, "e2");
  EXPECT_FALSE(server->resolver().resolve("10.1.0.2"));
}

struct WaveCase {
  std::uint32_t wave, fallback;
  bool changed;
  WaveLocalPrefs after;
};

TEST_F(BgpServerTest, WaveLocalPrefs) {
  EXPECT_EQ(server->wave_local_prefs(), (WaveLocalPrefs{200, 80}));
  const WaveCase steps[] = {
      {0, 0, false, {200, 80}},
      {0, 90, true, {200, 90}},
      {0, 90, false, {200, 90}},
      {250, 0, true, {250, 90}},
      {250, 90, false, {250, 90}},
      {300, 70, true, {300, 70}},
      // Back to the values an unset pair reads as.
      {200, 80, true, {200, 80}},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(server->set_wave_local_prefs(s.wave, s.fallback), s.changed) << s.wave << "/" << s.fallback;
    EXPECT_EQ(server->wave_local_prefs(), s.after) << s.wave << "/" << s.fallback;
  }
}

}  // namespace
}  // namespace cvbgp::bgp
