/*
 * Takes a customer peer with a password, capabilities and prefixes with and without a maximum
 * length through JSON and back, expecting an equal value and no max_length key where the length is
 * unset.
 */
#include "edge/customer_peer.hpp"

#include <gtest/gtest.h>

namespace cvbgp::edge {
namespace {

CustomerPeer round_trip_peer() {
  CustomerPeer p;
  p.id = "ui-192.0.2.1-1";
  p.name = "Acme";
  p.peer_asn = 64500;
  p.peer_type = "customer";
  p.neighbor_ip = "192.0.2.1";
  p.is_enabled = true;
  return p;
}

TEST(CustomerPeerJson, RoundTrip) {
  auto p = round_trip_peer();
  p.password = "pw";
  p.capabilities = {"unicast", "flowspec"};
  p.auth_prefixes = {{"192.0.2.0/24", 24}, {"2001:db8::/32", std::nullopt}};
  base::Json j = p;
  CustomerPeer back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, p);
  EXPECT_FALSE(j["auth_prefixes"][1].contains("max_length"));
}

}  // namespace
}  // namespace cvbgp::edge
