// AS paths, communities and families as values: the helpers policy and
// listings build on.
#include <gtest/gtest.h>

#include "speaker/codec/as_path.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/communities.hpp"
#include "speaker/codec/family.hpp"

namespace cvbgp::speaker {
namespace {

AsSegment seq(std::vector<std::uint32_t> asns) { return {AsSegmentType::sequence, std::move(asns)}; }
AsSegment set(std::vector<std::uint32_t> asns) { return {AsSegmentType::set, std::move(asns)}; }
AsSegment confed(std::vector<std::uint32_t> asns) { return {AsSegmentType::confed_sequence, std::move(asns)}; }

TEST(AsPath, MergeAs4Path) {
  struct Case {
    const char* name;
    AsPath as_path;
    AsPath as4_path;
    std::string merged;
  };
  const Case cases[] = {
      {"all of the path was 4-octet", {{seq({23456, 23456})}}, {{seq({65550, 65551})}}, "65550 65551"},
      {"leading 2-octet ASes kept", {{seq({65001, 65002, 23456})}}, {{seq({65550})}}, "65001 65002 65550"},
      {"a set counts one", {{seq({65001, 23456}), set({1, 2, 3})}}, {{seq({65550}), set({1, 2, 3})}},
       "65001 65550 {1 2 3}"},
      {"confederation segments count nothing", {{confed({64512}), seq({65001, 23456})}}, {{seq({65550})}},
       "(64512) 65001 65550"},
      {"longer as4_path ignored", {{seq({23456})}}, {{seq({65550, 65551})}}, "23456"},
      {"empty as4_path keeps as_path", {{seq({65001})}}, {}, "65001"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_as4_path(c.as_path, c.as4_path).to_string(), c.merged) << c.name;
}

TEST(AsPath, LengthOriginAndPrepend) {
  const AsPath path{{seq({64500, 64501}), set({64502, 64503})}};
  EXPECT_EQ(path.length(), 3u);
  EXPECT_EQ(path.first_as(), 64500u);
  EXPECT_EQ(path.origin_as(), 64503u);
  EXPECT_TRUE(path.contains(64502));
  EXPECT_FALSE(path.needs_four_octets());
  EXPECT_EQ(path.prepended(65550, 2).to_string(), "65550 65550 64500 64501 {64502 64503}");
  EXPECT_TRUE(path.prepended(65550).needs_four_octets());
  EXPECT_EQ(AsPath{{set({1})}}.prepended(7).to_string(), "7 {1}");
  EXPECT_FALSE(AsPath{}.origin_as());
  // A sequence holds 255 ASes on the wire; prepending past that opens a new one.
  const AsPath long_path = AsPath{}.prepended(1, 300);
  ASSERT_EQ(long_path.segments.size(), 2u);
  EXPECT_EQ(long_path.length(), 300u);
}

TEST(Communities, TextForms) {
  struct Case {
    const char* text;
    std::optional<Community> value;
  };
  const Case cases[] = {
      {"65535:65281", kNoExport}, {"no-export", kNoExport}, {"no-advertise", kNoAdvertise},
      {"64500:1", make_community(64500, 1)}, {"65536:1", std::nullopt}, {"1:", std::nullopt},
      {"1", std::nullopt}, {"a:b", std::nullopt}, {"1:2:3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_community(c.text), c.value) << c.text;
  EXPECT_EQ(community_to_string(kNoExport), "65535:65281");
  EXPECT_EQ(LargeCommunity::parse("65550:0:100"), (LargeCommunity{65550, 0, 100}));
  EXPECT_FALSE(LargeCommunity::parse("65550:0"));
  EXPECT_FALSE(LargeCommunity::parse("4294967296:0:1"));
  EXPECT_EQ((LargeCommunity{65550, 0, 100}).to_string(), "65550:0:100");
}

TEST(ExtendedCommunities, TrafficRateAndRouteTarget) {
  const auto rate = ExtendedCommunity::traffic_rate(65001, 800.0f);
  EXPECT_EQ(rate.bytes, (std::array<std::uint8_t, 8>{0x80, 0x06, 0xfd, 0xe9, 0x44, 0x48, 0x00, 0x00}));
  EXPECT_EQ(rate.traffic_rate_value(), 800.0f);
  EXPECT_EQ(rate.to_string(), "rate:65001:800");
  // The AS field has two octets: a 4-octet AS goes in as AS_TRANS.
  EXPECT_EQ(ExtendedCommunity::traffic_rate(65550, 0).to_string(), "rate:23456:0");
  EXPECT_EQ(ExtendedCommunity::route_target(65001, 7).to_string(), "rt:65001:7");
  EXPECT_EQ(ExtendedCommunity::route_target(65550, 7).to_string(), "rt:65550:7");
  EXPECT_FALSE(ExtendedCommunity::route_target(65001, 7).traffic_rate_value());
}

TEST(Families, NamesRoundTrip) {
  for (const Family family : {kIpv4Unicast, kIpv6Unicast, kIpv4Multicast, kIpv4FlowSpec, kIpv6FlowSpec}) {
    EXPECT_TRUE(is_supported(family));
    EXPECT_EQ(parse_family(family_name(family)), family);
  }
  const Family vpn{Afi::ipv4, static_cast<Safi>(128)};
  EXPECT_FALSE(is_supported(vpn));
  EXPECT_EQ(family_name(vpn), "afi-1-safi-128");
  EXPECT_FALSE(parse_family("ipv4"));
}

TEST(Attributes, FormatOneLinePerAttributeInCodeOrder) {
  Attributes a;
  a.origin = Origin::incomplete;
  a.as_path = AsPath{{seq({64500}), set({64502, 64503})}};
  a.next_hop = *base::IpAddress::parse("192.0.2.1");
  a.local_pref = 100;
  a.atomic_aggregate = true;
  a.communities = {kNoExport, make_community(64500, 1)};
  a.mp_next_hop = *base::IpAddress::parse("2001:db8::1");
  a.mp_link_local = *base::IpAddress::parse("fe80::1");
  a.large_communities = {{65550, 0, 100}};
  a.unknown = {{0xe0, 99, {0xab, 0x01}}};
  EXPECT_EQ(a.format(), (std::vector<std::string>{
                            "ORIGIN incomplete",
                            "AS_PATH 64500 {64502 64503}",
                            "NEXT_HOP 192.0.2.1",
                            "LOCAL_PREF 100",
                            "ATOMIC_AGGREGATE",
                            "COMMUNITIES 65535:65281 64500:1",
                            "MP_REACH_NLRI next hop 2001:db8::1 fe80::1",
                            "LARGE_COMMUNITY 65550:0:100",
                            "ATTRIBUTE 99 flags 0xe0 0xab01",
                        }));
}

}  // namespace
}  // namespace cvbgp::speaker
