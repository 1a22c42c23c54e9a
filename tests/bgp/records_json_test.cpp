#include <gtest/gtest.h>

#include "base/time.hpp"
#include "bgp/edge.hpp"
#include "bgp/fabric.hpp"
#include "bgp/static_route.hpp"

namespace cvbgp::bgp {
namespace {

base::Time at(const char* text) { return base::parse_rfc3339(text).value(); }

template <typename T>
void expect_form(const T& record, const std::string& want) {
  EXPECT_EQ(base::Json(record).dump(), want);
  T back;
  auto r = base::decode_json_text(want, back);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(back, record) << want;
}

TEST(EdgeJson, KeyOrderAndOmittedFields) {
  Edge bare{.id = "edge-hou-1", .short_name = "HOU", .asn = 65550};
  expect_form(bare,
              R"({"id":"edge-hou-1","name":"","short_name":"HOU","location":"","description":"","peer_ip":"",)"
              R"("public_ipv4":"","public_ipv6":"","asn":65550,"is_enabled":false,"is_rr_client":false,)"
              R"("fabric_id":"","status":"","prefixes_received":0,"uptime_seconds":0})");
  Edge full = bare;
  full.backbone_ip = "10.0.0.1";
  full.api_url = "http://192.0.2.1:8081";
  full.api_secret = "s3cret";
  full.status = kStatusEstablished;
  full.uptime_seconds = 18446744073709551615ull;
  full.last_seen = at("2026-12-15T07:00:00.25Z");
  expect_form(full,
              R"({"id":"edge-hou-1","name":"","short_name":"HOU","location":"","description":"","peer_ip":"",)"
              R"("public_ipv4":"","public_ipv6":"","asn":65550,"is_enabled":false,"is_rr_client":false,)"
              R"("fabric_id":"","backbone_ip":"10.0.0.1","api_url":"http://192.0.2.1:8081","api_secret":"s3cret",)"
              R"("status":"established","prefixes_received":0,"uptime_seconds":18446744073709551615,)"
              R"("last_seen":"2026-12-15T07:00:00.25Z"})");
}

TEST(EdgeJson, LenientDecode) {
  Edge e;
  ASSERT_TRUE(base::decode_json_text(R"({"ID":"x","Peer_IP":"192.0.2.9","extra":[1],"last_seen":null})", e));
  EXPECT_EQ(e.id, "x");
  EXPECT_EQ(e.peer_ip, "192.0.2.9");
  EXPECT_FALSE(e.last_seen);
  EXPECT_FALSE(base::decode_json_text(R"({"asn":-1})", e));
  EXPECT_FALSE(base::decode_json_text(R"({"is_enabled":"true"})", e));
}

TEST(EdgeMethods, PeerAddressStandaloneAndEdgeRR) {
  struct Case {
    Edge edge;
    const char* address;
    bool standalone;
    bool edge_rr;
  };
  const Case cases[] = {
      {{.peer_ip = "10.0.0.1", .public_ipv4 = "192.0.2.1"}, "10.0.0.1", true, false},
      {{.public_ipv4 = "192.0.2.1", .fabric_id = "f1"}, "192.0.2.1", false, false},
      {{.fabric_id = "f1", .api_url = "http://e:8081"}, "", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.edge.bgp_peer_address(), c.address);
    EXPECT_EQ(c.edge.is_standalone(), c.standalone);
    EXPECT_EQ(c.edge.has_edge_rr(), c.edge_rr);
  }
}

TEST(FabricJson, AllKeysAlwaysWritten) {
  expect_form(Fabric{}, R"({"id":"","name":"","description":""})");
  expect_form(Fabric{"fabric-1", "South", "gulf"}, R"({"id":"fabric-1","name":"South","description":"gulf"})");
}

TEST(StaticRouteJson, UnfilledListsAsNull) {
  expect_form(StaticRoute{.id = "r1", .prefix = "192.0.2.0/24"},
              R"({"id":"r1","prefix":"192.0.2.0/24","prefix_type":"","description":"","edge_ids":null,)"
              R"("communities":null,"local_pref":0,"is_active":false})");
  expect_form(StaticRoute{.id = "r2",
                          .prefix = "2001:db8::/32",
                          .prefix_type = "ipv6",
                          .edge_ids = {"e1", "e2"},
                          .communities = {"65550:0:100", "65535:65281"},
                          .local_pref = 200,
                          .is_active = true},
              R"({"id":"r2","prefix":"2001:db8::/32","prefix_type":"ipv6","description":"","edge_ids":["e1","e2"],)"
              R"("communities":["65550:0:100","65535:65281"],"local_pref":200,"is_active":true})");
}

}  // namespace
}  // namespace cvbgp::bgp
