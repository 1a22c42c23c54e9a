/*
 * Checks the planning of fabric pushes as a plain calculation: edges and preferences go in, a list
 * of addressed records comes out, with no server, pool or HTTP involved. The records are compared
 * as structs and as JSON text, because edges read the text and its left-out keys matter. A last
 * test sends a record through the encoder and back.
 */
#include <gtest/gtest.h>

#include "bgp/fabric_push_plan.hpp"
#include "bgp/fabric_tag.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

// Id and secret follow from the short name, so "ams" gives edge-ams and secret-ams, and a push can
// be traced to its edge.
Edge fabric_edge(std::string short_name, std::string fabric, std::string backbone, std::string api_url) {
  return Edge{.id = "edge-" + short_name,
              .short_name = short_name,
              .peer_ip = "192.0.2.1",
              .fabric_id = std::move(fabric),
              .backbone_ip = std::move(backbone),
              .api_url = std::move(api_url),
              .api_secret = "secret-" + short_name};
}

std::string wire(const FabricConfig& c) { return base::Json(c).dump(); }

TEST(FabricPushPlan, StandaloneEdgeGetsNullCommunitiesAndNoNextHopMap) {
  // The edge has a backbone address but no fabric, so the missing next_hop_map shows that the
  // address alone does not produce one.
  auto pushes =
      plan_fabric_pushes({fabric_edge("ams", "", "10.254.0.9", "http://ams:8081")}, test_fabric::kAsn, 200, 80);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].edge, "ams");
  EXPECT_EQ(pushes[0].api_url, "http://ams:8081");
  EXPECT_EQ(pushes[0].api_secret, "secret-ams");
  EXPECT_EQ(wire(pushes[0].config),
            R"({"fabric_id":"","accept_communities":null,"is_standalone":true,)"
            R"("wave_local_pref":200,"fallback_local_pref":80})");
}

TEST(FabricPushPlan, FabricMembersAcceptEachOtherAndMapBackboneNextHops) {
  // A has a backbone address, B has none; C shares a fabric id that names
  // no fabric; D has no API and receives nothing but is a member of f1.
  auto pushes =
      plan_fabric_pushes({fabric_edge("A", "f1", "10.254.0.1", "http://a"), fabric_edge("B", "f1", "", "http://b"),
                          fabric_edge("C", "ghost", "", "http://c"), fabric_edge("D", "f1", "10.254.0.4", "")},
                         test_fabric::kAsn, 0, 0);
  // Four edges give three pushes, as D has no API URL. The others keep their input order, which
  // the indexes below rely on.
  ASSERT_EQ(pushes.size(), 3u);
  auto a = origin_tag(test_fabric::kAsn, "A"), b = origin_tag(test_fabric::kAsn, "B"),
       c = origin_tag(test_fabric::kAsn, "C"), d = origin_tag(test_fabric::kAsn, "D");
  // D is never pushed to, yet its tag is accepted and its backbone address mapped. A's own address
  // is left out of its map, and B has none to offer.
  EXPECT_EQ(pushes[0].config, (FabricConfig{.fabric_id = "f1",
                                            .accept_communities = {a, b, d},
                                            .next_hop_map = {{d, "10.254.0.4", "D"}}}));
  EXPECT_EQ(pushes[1].config, (FabricConfig{.fabric_id = "f1",
                                            .accept_communities = {a, b, d},
                                            .next_hop_map = {{a, "10.254.0.1", "A"}, {d, "10.254.0.4", "D"}}}));
  // With no other edge naming "ghost", C accepts just its own tag and is still not marked
  // standalone.
  EXPECT_EQ(pushes[2].config, (FabricConfig{.fabric_id = "ghost", .accept_communities = {c}}));
  // Zero preferences are left out; the map is written when present.
  EXPECT_EQ(wire(pushes[1].config), R"({"fabric_id":"f1","accept_communities":[")" + a + R"(",")" + b + R"(",")" + d +
                                        R"("],"is_standalone":false,"next_hop_map":[{"community":")" + a +
                                        R"(","backbone_ip":"10.254.0.1","edge_name":"A"},{"community":")" + d +
                                        R"(","backbone_ip":"10.254.0.4","edge_name":"D"}]})");
}

TEST(FabricConfigJson, ReadsBackWhatItWrites) {
  FabricConfig c{.fabric_id = "f1",
                 .accept_communities = {"65550:1:331"},
                 .next_hop_map = {{"65550:1:1", "10.0.0.1", "x"}},
                 .wave_local_pref = 200,
                 .fallback_local_pref = 80};
  FabricConfig back;
  ASSERT_TRUE(base::decode_json_text(wire(c), back));
  EXPECT_EQ(back, c);
  // A string where a list belongs must fail, and the error has to name the field.
  auto bad = base::decode_json_text(R"({"accept_communities":"65550:1:1"})", back);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("accept_communities"), std::string::npos);
}

}  // namespace
}  // namespace cvbgp::bgp
