/*
 * Pins the JSON form of Neighbor, Prefix and Route by comparing whole dumps, so key order, null
 * values and left-out keys are all part of the contract. Records are then decoded again and
 * compared with the original to show that nothing is lost. Neighbor has two written forms, one for
 * answers and one for storage, and the tests keep them apart.
 */
#include <gtest/gtest.h>

#include "bgp/neighbor.hpp"
#include "bgp/prefix.hpp"
#include "bgp/route.hpp"

namespace cvbgp::bgp {
namespace {

// Unset customer_id, edge_id and last_established have no key at all, while empty strings, zeros
// and false are written and an empty capabilities list becomes null.
TEST(ServerRecordsJson, NeighborKeysInOrderWithOptionalOnesLeftOut) {
  Neighbor n{.id = "ui-192.0.2.1-1", .name = "acme", .peer_asn = 64500, .peer_type = "customer",
             .neighbor_ip = "192.0.2.1", .is_enabled = true};
  base::Json j = n;
  EXPECT_EQ(j.dump(),
            R"({"id":"ui-192.0.2.1-1","name":"acme","description":"","peer_asn":64500,"peer_type":"customer",)"
            R"("neighbor_ip":"192.0.2.1","local_ip":"","multihop_ttl":0,"max_prefixes_v4":0,"max_prefixes_v6":0,)"
            R"("capabilities":null,"is_enabled":true,"is_rr_client":false,"status":"","prefixes_received":0,)"
            R"("uptime_seconds":0})");

  n.customer_id = "c1";
  n.password = "pw";
  n.edge_id = "e1";
  n.capabilities = {"unicast"};
  n.last_established = *base::parse_rfc3339("2026-01-02T03:04:05Z");
  j = n;
  for (const char* key : {"customer_id", "edge_id", "last_established"}) EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_FALSE(j.contains("password")) << "answers never carry the password";
  EXPECT_EQ(j.dump().find("pw"), std::string::npos);

  // The stored form keeps it, and reads back whole.
  base::Json stored = stored_json(n);
  EXPECT_EQ(stored["password"], "pw");
  Neighbor back;
  ASSERT_TRUE(decode_json(stored, back));
  EXPECT_EQ(back, n);
  // A body that carries a password sets it.
  Neighbor body;
  ASSERT_TRUE(base::decode_json_text(R"({"neighbor_ip":"192.0.2.1","password":"s3cret"})", body));
  EXPECT_EQ(body.password, "s3cret");
}

// Lenient means that key case does not matter and unknown keys are skipped. Values are strict.
TEST(ServerRecordsJson, NeighborBodiesAreReadLeniently) {
  Neighbor n;
  ASSERT_TRUE(base::decode_json_text(R"({"Neighbor_IP":"192.0.2.1","PEER_ASN":64500,"unknown":1})", n));
  EXPECT_EQ(n.neighbor_ip, "192.0.2.1");
  EXPECT_EQ(n.peer_asn, 64500u);

  // In turn: text for a number, 256 where a TTL ends at 255, a string for a list, a negative ASN,
  // and an array instead of an object.
  const char* bad[] = {R"({"peer_asn":"64500"})", R"({"multihop_ttl":256})", R"({"capabilities":"unicast"})",
                       R"({"peer_asn":-1})", R"([1])"};
  for (const char* text : bad) {
    Neighbor out;
    EXPECT_FALSE(base::decode_json_text(text, out)) << text;
  }
}

// The first dump has no key for the five fields set afterwards, but still writes as_path_prepend
// as 0.
TEST(ServerRecordsJson, PrefixRoundTrip) {
  Prefix p{.id = "pfx-1", .peer_id = "192.0.2.1", .prefix = "198.51.100.0/24", .prefix_type = "ipv4",
           .origin = "customer", .is_authorized = true, .is_active = true};
  base::Json j = p;
  EXPECT_EQ(j.dump(),
            R"({"id":"pfx-1","peer_id":"192.0.2.1","prefix":"198.51.100.0/24","prefix_type":"ipv4",)"
            R"("origin":"customer","is_authorized":true,"is_active":true,"as_path_prepend":0})");
  p.max_length = 24;
  p.customer_id = "c1";
  p.community = {"65000:1"};
  p.local_pref = 150;
  // The half second checks that fractions survive writing and reading.
  p.last_seen = *base::parse_rfc3339("2026-01-02T03:04:05.5Z");
  j = p;
  Prefix back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, p);
}

// Unlike the other records, a route leaves nothing out: empty lists are null and an unset med is
// 0. Reading those nulls back has to give empty lists again, or the final comparison fails.
TEST(ServerRecordsJson, RouteWritesEveryKey) {
  Route r{.prefix = "198.51.100.0/24", .next_hop = "192.0.2.1", .peer_ip = "192.0.2.1", .peer_asn = 64500,
          .origin = "igp", .local_pref = 100, .age = 1700000000, .best = true};
  base::Json j = r;
  EXPECT_EQ(j.dump(),
            R"({"prefix":"198.51.100.0/24","next_hop":"192.0.2.1","peer_ip":"192.0.2.1","peer_asn":64500,)"
            R"("as_path":null,"origin":"igp","local_pref":100,"med":0,"communities":null,"age":1700000000,)"
            R"("best":true})");
  Route back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, r);
}

}  // namespace
}  // namespace cvbgp::bgp
