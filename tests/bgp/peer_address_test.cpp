// Where a new peer may be put: addresses no session can have, the daemon's
// own, and the ones its edges and iBGP sessions hold.
#include "bgp/peer_address.hpp"

#include "server_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::bgp {
namespace {

TEST(PeerAddress, RefusesAddressesNoPeerCanHaveAndTheOnesHeldByOthers) {
  // Each entry pairs an address with the holder's name, which ends up word for word in the refusal
  // message.
  const std::vector<HeldAddress> held = {
      {"10.0.0.1", "this daemon"},
      {"2001:db8::1", "the central route reflector"},
      {"192.0.2.7", "local router MX1"},
  };
  struct Case {
    const char* address;
    bool refused;
    bool held;
    const char* message;
  };
  const Case cases[] = {
      {"192.0.2.8", false, false, ""},
      {"2001:db8::2", false, false, ""},
      {"0.0.0.0", true, false, "neighbor address 0.0.0.0 is unspecified"},
      {"::", true, false, "neighbor address :: is unspecified"},
      {"::ffff:0.0.0.0", true, false, "neighbor address ::ffff:0.0.0.0 is unspecified"},
      {"224.0.0.5", true, false, "neighbor address 224.0.0.5 is a multicast address"},
      {"239.255.255.255", true, false, "neighbor address 239.255.255.255 is a multicast address"},
      {"ff02::1", true, false, "neighbor address ff02::1 is a multicast address"},
      {"::ffff:224.0.0.1", true, false, "neighbor address ::ffff:224.0.0.1 is a multicast address"},
      {"255.255.255.255", true, false, "neighbor address 255.255.255.255 is a broadcast address"},
      {"", true, false, "invalid neighbor address: \"\""},
      {"10.0.0.0/8", true, false, "invalid neighbor address: \"10.0.0.0/8\""},
      {"fe80::1%eth0", true, false, "invalid neighbor address: \"fe80::1%eth0\""},
      {"peer.example", true, false, "invalid neighbor address: \"peer.example\""},
      // Own and held, also when written another way.
      {"10.0.0.1", true, true, "neighbor address 10.0.0.1 is held by this daemon"},
      {"::ffff:10.0.0.1", true, true, "neighbor address ::ffff:10.0.0.1 is held by this daemon"},
      {"2001:DB8:0::0001", true, true, "neighbor address 2001:DB8:0::0001 is held by the central route reflector"},
      {"192.0.2.7", true, true, "neighbor address 192.0.2.7 is held by local router MX1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto refused = refuse_peer_address(c.address, held);
    ASSERT_EQ(refused.has_value(), c.refused);
    // An acceptable address yields no value, so there is no message to compare.
    if (!refused) continue;
    EXPECT_EQ(refused->held, c.held);
    // The message repeats the address as the caller wrote it, not in normal form: 2001:DB8:0::0001
    // matches the held 2001:db8::1 but keeps its own spelling.
    EXPECT_EQ(refused->message, c.message);
  }
}

TEST(PeerAddress, OwnAddressesComeFromAddressesAndSpecificListens) {
  const std::string listen = test::CaseLoopback(test::LoopbackNet::kBgpPeerAddress).address(1);
  std::vector<HeldAddress> held;
  add_own_addresses(held, {"10.0.0.1", "", "0.0.0.0:8081", "[::]:179", listen + ":8081", "[2001:db8::9]:80", "x"},
                    "this edge");
  std::vector<std::string> addresses;
  for (const auto& h : held) {
    EXPECT_EQ(h.holder, "this edge");
    addresses.push_back(h.address);
  }
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.1", listen, "2001:db8::9"}));
}

TEST_F(BgpServerTest, TheCentralKeepsItsEdgesAndBackboneSessionsFromPeers) {
  // One edge reserves two addresses, its peer IP and its public IPv6. The messages below name it
  // by the short name AMS, not by edge-ams.
  ASSERT_TRUE(server->add_edge(ctx, Edge{.id = "e1", .name = "edge-ams", .short_name = "AMS", .peer_ip = "10.1.0.1",
                                         .public_ipv6 = "2001:db8:1::1", .is_enabled = true}));
  ASSERT_TRUE(server->add_ibgp_neighbor(ctx, "10.2.0.1", "core-1", "backbone"));
  // An internal peer a peer route made is that route's to replace.
  auto made = customer("10.3.0.1");
  made.id = "ui-10.3.0.1-1";
  made.peer_type = kPeerInternal;
  ASSERT_TRUE(server->add_neighbor(ctx, made));
  ASSERT_TRUE(server->add_neighbor(ctx, customer("10.4.0.1")));

  struct Case {
    const char* address;
    const char* message;  // empty: free
    bool held;
  };
  const Case cases[] = {
      {"10.0.0.1", "neighbor address 10.0.0.1 is held by this daemon", true},
      {"10.1.0.1", "neighbor address 10.1.0.1 is held by edge AMS", true},
      {"2001:db8:1::1", "neighbor address 2001:db8:1::1 is held by edge AMS", true},
      {"10.2.0.1", "neighbor address 10.2.0.1 is held by iBGP neighbor core-1", true},
      {"10.3.0.1", "", false},
      {"10.4.0.1", "", false},
      {"0.0.0.0", "neighbor address 0.0.0.0 is unspecified", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto refused = refuse_central_peer_address(*server, ctx, c.address, "this daemon");
    if (std::string_view(c.message).empty()) {
      // The streamed message is evaluated only if the check fails, which is exactly when there is
      // a refusal to read it from.
      EXPECT_FALSE(refused) << refused->message;
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, c.message);
    EXPECT_EQ(refused->held, c.held);
  }
}

}  // namespace
}  // namespace cvbgp::bgp
