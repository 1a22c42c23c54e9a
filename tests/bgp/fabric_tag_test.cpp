/*
 * Pins the number derived from an edge's short name and the community text built around it, since
 * both end up in routing policy and pushed records.
 */
#include <gtest/gtest.h>

#include "bgp/fabric_tag.hpp"

namespace cvbgp::bgp {
namespace {

TEST(EdgeCommunityValue, FnvOfTheShortNameModuloTenThousand) {
  struct Case {
    const char* short_name;
    std::uint32_t value;
  };
  // "a" hashes to 0xE40C292C = 3826002220; the case of letters counts.
  for (const auto& c : {Case{"abc", 331}, Case{"", 6261}, Case{"a", 2220}}) {
    EXPECT_EQ(edge_community_value(c.short_name), c.value) << c.short_name;
  }
  EXPECT_NE(edge_community_value("HOU"), edge_community_value("hou"));
  for (const char* name : {"HOU", "ams", "a-much-longer-short-name", "\xff\xfe"}) {
    EXPECT_LT(edge_community_value(name), 10000u) << name;
  }
}

TEST(OriginTag, AsnOneAndTheValue) {
  // The second AS number is above 2147483647, so a signed 32-bit conversion would print it as
  // negative.
  EXPECT_EQ(origin_tag(65550, "abc"), "65550:1:331");
  EXPECT_EQ(origin_tag(4200000000u, ""), "4200000000:1:6261");
}

}  // namespace
}  // namespace cvbgp::bgp
