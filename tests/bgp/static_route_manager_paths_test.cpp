/*
 * Checks the pure steps that turn a static route and an edge into what the speaker announces. The
 * prefix gives the family and network address, the edge gives the next hop, and the route's
 * community strings are parsed and added to the path attributes. Bad communities are dropped,
 * whereas a bad prefix or next hop is an error.
 */
#include <gtest/gtest.h>

#include "bgp/static_route_manager_paths.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

// Three parts are taken as they are; two parts a:b become {a, 0, b}, with the local ASN in place
// of a zero a. Other part counts give nothing.
TEST(ParseLargeCommunity, ShapesAndLenientParts) {
  struct Case {
    const char* text;
    std::optional<speaker::LargeCommunity> want;
  };
  for (const auto& c : {
           Case{"65550:0:500", speaker::LargeCommunity{65550, 0, 500}},
           Case{"300:7", speaker::LargeCommunity{300, 0, 7}},
           Case{"0:9", speaker::LargeCommunity{test_fabric::kAsn, 0, 9}},
           Case{"bad", std::nullopt},
           Case{"1:2:3:4", std::nullopt},
           Case{"", std::nullopt},
           Case{" 12:34x", speaker::LargeCommunity{12, 0, 34}},
           Case{"x:5", speaker::LargeCommunity{test_fabric::kAsn, 0, 5}},  // no digits reads as 0, then the local ASN
           Case{"4294967296:1:2", speaker::LargeCommunity{0, 1, 2}},
           Case{"4294967295:1:2", speaker::LargeCommunity{4294967295u, 1, 2}},
           Case{"::", speaker::LargeCommunity{0, 0, 0}},
       }) {
    // 4294967296 is 2^32, one above the 32-bit range, and reads as 0. In the three-part form that
    // 0 stays, since the local ASN is filled in for two parts only.
    EXPECT_EQ(parse_large_community(c.text, test_fabric::kAsn), c.want) << '"' << c.text << '"';
  }
}

TEST(StaticRouteNlri, FamilyAndNetworkAddress) {
  auto v4 = static_route_nlri({.prefix = "10.1.2.3/24"});
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, speaker::kIpv4Unicast);
  EXPECT_EQ(v4->prefix.to_string(), "10.1.2.0/24");
  auto v6 = static_route_nlri({.prefix = "2001:db8::/48"});
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, speaker::kIpv6Unicast);
  auto bad = static_route_nlri({.prefix = "10.1.2.0/33"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("invalid prefix 10.1.2.0/33: ")) << bad.error().message();
}

TEST(StaticRoutePathAttrs, OriginNextHopLocalPrefAndCommunitiesInOrder) {
  Edge hou{.short_name = "hou", .peer_ip = "192.0.2.10", .public_ipv4 = "203.0.113.10"};
  // The last two strings do not parse and are skipped without failing the route. The others keep
  // their order behind a community the builder puts first.
  StaticRoute route{.prefix = "10.1.2.0/24", .communities = {"65550:0:500", "300:7", "0:9", "bad", "1:2:3:4"}};
  auto attrs = build_path_attrs(route, hou, speaker::kIpv4Unicast, test_fabric::kAsn);
  ASSERT_TRUE(attrs) << attrs.error().message();
  EXPECT_EQ(attrs->origin, speaker::Origin::igp);
  // The edge's peer_ip is used even though it also has a public address.
  EXPECT_EQ(attrs->next_hop->to_string(), "192.0.2.10");
  // The route sets no local_pref, so the default of 100 applies; the 250 set below replaces it.
  EXPECT_EQ(attrs->local_pref, 100u);
  EXPECT_EQ(attrs->large_communities,
            (std::vector<speaker::LargeCommunity>{
                {test_fabric::kAsn, 0, 200}, {test_fabric::kAsn, 0, 500}, {300, 0, 7}, {test_fabric::kAsn, 0, 9}}));

  route.local_pref = 250;
  EXPECT_EQ(build_path_attrs(route, hou, speaker::kIpv4Unicast, test_fabric::kAsn)->local_pref, 250u);

  // IPv6 routes carry the next hop in MP_REACH_NLRI, an IPv4 one mapped.
  auto v6 = build_path_attrs({.prefix = "2001:db8::/48"}, hou, speaker::kIpv6Unicast, test_fabric::kAsn);
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->next_hop);
  EXPECT_EQ(v6->mp_next_hop->to_string(), "::ffff:192.0.2.10");
  // An edge that already has an IPv6 address is used unchanged, without mapping.
  Edge v6_edge{.short_name = "fra", .peer_ip = "2001:db8:ffff::1"};
  EXPECT_EQ(build_path_attrs({.prefix = "2001:db8::/48"}, v6_edge, speaker::kIpv6Unicast, test_fabric::kAsn)
                ->mp_next_hop->to_string(),
            "2001:db8:ffff::1");
}

// The first case has a usable public_ipv4 and must still fail, because announcing it silently
// would hide a missing peer_ip. An IPv6 next hop is refused for an IPv4 route, although the
// opposite mix is allowed by mapping.
TEST(StaticRoutePathAttrs, NextHopIsPeerIpWithoutFallback) {
  struct Case {
    Edge edge;
    speaker::Family family;
    const char* error;
  };
  for (const auto& c : {
           Case{{.short_name = "ams", .public_ipv4 = "203.0.113.1"}, speaker::kIpv4Unicast,
                "next hop \"\" of edge ams: "},
           Case{{.short_name = "ams", .peer_ip = "not-an-ip"}, speaker::kIpv4Unicast, "next hop \"not-an-ip\" of edge ams: "},
           Case{{.short_name = "fra", .peer_ip = "2001:db8::1"}, speaker::kIpv4Unicast,
                "next hop 2001:db8::1 of edge fra: not an IPv4 address for an IPv4 route"},
       }) {
    auto attrs = build_path_attrs({.prefix = "10.0.0.0/8"}, c.edge, c.family, test_fabric::kAsn);
    ASSERT_FALSE(attrs) << c.error;
    EXPECT_TRUE(attrs.error().message().starts_with(c.error)) << attrs.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::bgp
