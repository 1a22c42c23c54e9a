/*
 * Checks how a configured neighbor, together with the server's own configuration, is turned into
 * the settings handed to the speaker. Capabilities choose the address families, the peer type
 * decides between multihop and route reflection, and the server configuration supplies the cluster
 * id and any special port. The conversion is called as a plain function, so no session is opened.
 * Table cases compare whole sub-structures, so a field set by mistake fails as well as a missing
 * one.
 */
#include "bgp/neighbor_settings.hpp"

#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "support/loopback.hpp"

namespace cvbgp::bgp {
namespace {

// The family list is compared in order, not as a set.
struct FamilyCase {
  std::vector<Capability> capabilities;
  std::vector<speaker::Family> families;
};

// Each known capability adds its families in the order listed, so flowspec before multicast puts
// FlowSpec first. Names that map to no family, such as add-path or a wrongly capitalised FLOWSPEC,
// are skipped. If nothing is left, both unicast families are used, so a neighbor does not end up
// with no family.
TEST(NeighborSettings, FamiliesFromCapabilities) {
  const FamilyCase cases[] = {
      {{}, {speaker::kIpv4Unicast, speaker::kIpv6Unicast}},
      {{"add-path"}, {speaker::kIpv4Unicast, speaker::kIpv6Unicast}},
      {{"bogus", "add-path"}, {speaker::kIpv4Unicast, speaker::kIpv6Unicast}},
      {{"unicast"}, {speaker::kIpv4Unicast, speaker::kIpv6Unicast}},
      {{"multicast"}, {speaker::kIpv4Multicast}},
      {{"flowspec"}, {speaker::kIpv4FlowSpec, speaker::kIpv6FlowSpec}},
      {{"unicast", "flowspec"},
       {speaker::kIpv4Unicast, speaker::kIpv6Unicast, speaker::kIpv4FlowSpec, speaker::kIpv6FlowSpec}},
      {{"flowspec", "add-path", "multicast"},
       {speaker::kIpv4FlowSpec, speaker::kIpv6FlowSpec, speaker::kIpv4Multicast}},
      // Capabilities are compared exactly.
      {{"Unicast"}, {speaker::kIpv4Unicast, speaker::kIpv6Unicast}},
      {{"FLOWSPEC", "multicast"}, {speaker::kIpv4Multicast}},
  };
  for (const auto& c : cases) {
    Neighbor n{.neighbor_ip = "192.0.2.1", .capabilities = c.capabilities};
    EXPECT_EQ(peer_settings(n, ServerConfig{}).families, c.families) << testing::PrintToString(c.capabilities);
  }
}

struct SessionCase {
  std::string name;
  PeerType type;
  std::uint8_t ttl;
  bool rr_client;
  speaker::Multihop multihop;
  speaker::RouteReflectorClient rr;
};

// Only the exact text "internal" counts as iBGP. Any other type, even "Internal" or an unknown
// one, gets multihop, with TTL 0 replaced by 5. Internal peers ignore the TTL, and they alone can
// become route reflector clients: the flag on an upstream has no effect.
TEST(NeighborSettings, MultihopAndRouteReflectorByPeerType) {
  const SessionCase cases[] = {
      {"customer default ttl", "customer", 0, false, {true, 5}, {}},
      {"upstream ttl 2", "upstream", 2, false, {true, 2}, {}},
      {"peer ttl 255", "peer", 255, false, {true, 255}, {}},
      {"unknown type counts as external", "transit", 0, false, {true, 5}, {}},
      {"internal ignores ttl", "internal", 10, false, {}, {}},
      {"internal rr client", "internal", 0, true, {}, {true, "10.0.0.1"}},
      {"upstream never rr client", "upstream", 0, true, {true, 5}, {}},
      {"case matters for internal", "Internal", 0, true, {true, 5}, {}},
  };
  ServerConfig cfg{.asn = 65000, .router_id = "10.0.0.9", .cluster_id = "10.0.0.1"};
  for (const auto& c : cases) {
    Neighbor n{.peer_type = c.type, .neighbor_ip = "192.0.2.1", .multihop_ttl = c.ttl, .is_rr_client = c.rr_client};
    auto s = peer_settings(n, cfg);
    EXPECT_EQ(s.multihop, c.multihop) << c.name;
    EXPECT_EQ(s.route_reflector, c.rr) << c.name;
  }
}

TEST(NeighborSettings, CarriesAddressingAndLeavesLimitsOut) {
  Neighbor n{.name = "acme",
             .description = "Acme transit",
             .peer_asn = 64500,
             .peer_type = "customer",
             .neighbor_ip = "2001:db8::1",
             .local_ip = "2001:db8::2",
             .password = "s3cret",
             .max_prefixes_v4 = 10,
             .max_prefixes_v6 = 20,
             .is_enabled = true};
  auto s = peer_settings(n, ServerConfig{});
  EXPECT_EQ(s.address, "2001:db8::1");
  EXPECT_EQ(s.peer_as, 64500u);
  EXPECT_EQ(s.description, "Acme transit");
  EXPECT_EQ(s.password, "s3cret");
  EXPECT_EQ(s.local_address, "2001:db8::2");
  EXPECT_FALSE(s.shutdown);
  // The neighbor sets limits of 10 and 20, yet the settings carry none. Code that relies on the
  // limits cannot expect the speaker to receive them from here.
  EXPECT_FALSE(s.max_prefixes.has_value());

  n.is_enabled = false;
  n.password.clear();
  n.local_ip.clear();
  // A disabled neighbor still yields full settings, with shutdown set instead of being left out.
  // Cleared password and local address stay empty.
  s = peer_settings(n, ServerConfig{});
  EXPECT_TRUE(s.shutdown);
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.local_address, "");
}

// The peer remains a client when no cluster id is configured, and the empty id is handed on as it
// is.
TEST(NeighborSettings, InternalClientWithoutClusterIdPassesNone) {
  Neighbor n{.peer_type = "internal", .neighbor_ip = "10.0.0.2", .is_rr_client = true};
  auto s = peer_settings(n, ServerConfig{.cluster_id = ""});
  EXPECT_TRUE(s.route_reflector.client);
  EXPECT_EQ(s.route_reflector.cluster_id, "");
}

TEST(NeighborSettings, PeerPortOnlyForTheListedAddress) {
  const test::CaseLoopback loop(test::LoopbackNet::kBgpNeighborSettings);
  const std::string listed = loop.address(1), other = loop.address(2);
  // Ports are looked up by neighbor address. The listed one gets 17901, while another address, or
  // a configuration without the map, gives 0. The peer type does not matter to the lookup.
  ServerConfig cfg{.peer_ports = {{listed, 17901}}};
  EXPECT_EQ(peer_settings(Neighbor{.peer_type = "internal", .neighbor_ip = listed}, cfg).remote_port, 17901);
  EXPECT_EQ(peer_settings(Neighbor{.peer_type = "customer", .neighbor_ip = other}, cfg).remote_port, 0);
  EXPECT_EQ(peer_settings(Neighbor{.neighbor_ip = listed}, ServerConfig{}).remote_port, 0);
}

}  // namespace
}  // namespace cvbgp::bgp
