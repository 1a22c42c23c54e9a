#include "junos/originated_routes.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(CanonicalCIDR, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.77/24", "192.0.2.0/24"},
      {"  2001:DB8:0::/32 ", "2001:db8::/32"},
      {"2001:db8:0:0:1::/64", "2001:db8::/64"},
      {"192.0.2.1", "192.0.2.1"},
      {" not-a-prefix\t", "not-a-prefix"},
      {"10.0.0.0/33", "10.0.0.0/33"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonical_cidr(in), want) << in;
}

TEST(ParseOriginatedRoutes, KindsRibsAndKeys) {
  const char* text =
      "set routing-options static route 0.0.0.0/0 next-hop 192.0.2.254\n"
      "set routing-options static route 198.51.100.0/24 discard\n"
      "set routing-options static route 198.51.100.0/24 community 65550:100\n"
      "set routing-options static route 203.0.113.0/24 reject\n"
      "set routing-options rib inet6.0 static route 2001:db8::/32 discard\n"
      "set routing-options aggregate route 192.0.2.77/24 community 65550:1\n"
      "set routing-options bgp-static route 100.64.0.0/10\n"
      "set routing-options generate route 10.0.0.0/8 discard\n"
      "set routing-options rib inet6.0\n"
      "set routing-options autonomous-system 65550\n";
  auto got = parse_originated_routes(text);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_FALSE(got.contains("0.0.0.0/0"));
  EXPECT_EQ(got.at("198.51.100.0/24").type, "discard");
  EXPECT_EQ(got.at("203.0.113.0/24").type, "reject");
  const auto& v6 = got.at("2001:db8::/32");
  EXPECT_EQ(v6.type, "discard");
  EXPECT_EQ(v6.rib, "inet6.0");
  const auto& agg = got.at("192.0.2.0/24");
  EXPECT_EQ(agg.type, "aggregate");
  EXPECT_EQ(agg.raw, "192.0.2.77/24");
  EXPECT_EQ(agg.rib, "");
  EXPECT_EQ(got.at("100.64.0.0/10").type, "bgp-static");
  EXPECT_EQ(to_json(v6).dump(), R"({"type":"discard","raw":"2001:db8::/32","rib":"inet6.0"})");
  EXPECT_EQ(to_json(agg).dump(), R"({"type":"aggregate","raw":"192.0.2.77/24"})");
}

TEST(ParseOriginatedRoutes, LaterLineForTheSameKeyWins) {
  auto got = parse_originated_routes(
      "set routing-options static route 192.0.2.0/24 discard\n"
      "set routing-options aggregate route 192.0.2.1/24\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at("192.0.2.0/24").type, "aggregate");
  EXPECT_EQ(got.at("192.0.2.0/24").raw, "192.0.2.1/24");
  EXPECT_TRUE(parse_originated_routes("").empty());
}

}  // namespace
}  // namespace cvbgp::junos
