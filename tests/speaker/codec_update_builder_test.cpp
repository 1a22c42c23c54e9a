// The UPDATE builder: what it writes decodes back to what went in, packed
// into as few messages as the negotiated size allows.
#include <gtest/gtest.h>

#include "speaker/codec/message.hpp"
#include "speaker/codec/update_builder.hpp"
#include "speaker_test_values.hpp"

namespace cvbgp::speaker {
namespace {

Attributes basic(const char* next_hop = "192.0.2.1") {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence, {65001, 65550}}}};
  a.next_hop = ip(next_hop);
  return a;
}

std::vector<PrefixKey> many_v4(std::size_t n) {
  std::vector<PrefixKey> out;
  for (std::size_t i = 0; i < n; ++i) {
    PrefixKey k;
    k.length = 24;
    k.bytes[0] = 10;
    k.bytes[1] = static_cast<std::uint8_t>(i >> 8);
    k.bytes[2] = static_cast<std::uint8_t>(i);
    out.push_back(k);
  }
  return out;
}

// Splits the builder's buffer into messages and decodes each.
std::vector<Update> decode_all(const std::vector<std::uint8_t>& buffer, const CodecOptions& options,
                               std::size_t* largest = nullptr) {
  std::vector<Update> out;
  std::span<const std::uint8_t> rest(buffer);
  while (!rest.empty()) {
    auto header = read_header(rest, options.max_message_size);
    EXPECT_TRUE(header.has_value() && header->has_value());
    if (!header || !*header) break;
    const std::size_t length = (*header)->length;
    if (largest) *largest = std::max(*largest, length);
    auto message = decode_message(rest.first(length), options);
    EXPECT_TRUE(message.has_value()) << (message ? "" : message.error().describe());
    if (message) out.push_back(std::get<Update>(*message));
    rest = rest.subspan(length);
  }
  return out;
}

struct PackCase {
  std::size_t max_size;
  std::size_t prefixes;
  std::size_t messages;
};

TEST(UpdateBuilder, PacksPrefixesUpToTheMessageSize) {
  const PackCase cases[] = {{4096, 1, 1}, {4096, 1000, 1}, {4096, 1100, 2}, {4096, 5000, 5}, {65535, 5000, 1}};
  for (const auto& c : cases) {
    UpdateBuilder builder({.max_message_size = c.max_size});
    const auto prefixes = many_v4(c.prefixes);
    ASSERT_TRUE(builder.announce(basic(), kIpv4Unicast, prefixes).has_value());
    EXPECT_EQ(builder.message_count(), c.messages) << c.prefixes << " prefixes in " << c.max_size;
    std::size_t largest = 0;
    const auto updates = decode_all(builder.take(), {.max_message_size = c.max_size}, &largest);
    EXPECT_LE(largest, c.max_size);
    std::vector<PrefixKey> seen;
    for (const auto& u : updates) {
      EXPECT_EQ(u.attributes, basic());
      seen.insert(seen.end(), u.nlri.begin(), u.nlri.end());
    }
    EXPECT_EQ(seen, prefixes);
    EXPECT_TRUE(builder.empty());
  }
}

TEST(UpdateBuilder, WithdrawalsPackLikewise) {
  for (const Family family : {kIpv4Unicast, kIpv4Multicast}) {
    UpdateBuilder builder;
    const auto prefixes = many_v4(3000);
    ASSERT_TRUE(builder.withdraw(family, prefixes).has_value());
    EXPECT_EQ(builder.message_count(), 3u);
    std::vector<PrefixKey> seen;
    for (const auto& u : decode_all(builder.take(), {})) {
      EXPECT_FALSE(u.announces());
      const auto& part = family == kIpv4Unicast ? u.withdrawn : u.mp_unreach->prefixes;
      seen.insert(seen.end(), part.begin(), part.end());
    }
    EXPECT_EQ(seen, prefixes) << family_name(family);
  }
}

TEST(UpdateBuilder, Ipv6GoesInMpReachFirstWithItsNextHops) {
  Attributes a = basic();
  a.next_hop.reset();
  a.mp_next_hop = ip("2001:db8::1");
  a.mp_link_local = ip("fe80::1");
  a.local_pref = 100;
  UpdateBuilder builder;
  const std::vector<PrefixKey> prefixes{pfx("2001:db8:1::/48"), pfx("2001:db8:2::/48"), pfx("::/0")};
  ASSERT_TRUE(builder.announce(a, kIpv6Unicast, prefixes).has_value());
  const auto bytes = builder.take();
  EXPECT_EQ(bytes[kHeaderSize + 5], attribute_code::kMpReachNlri) << "MP_REACH_NLRI leads the attributes";
  const auto updates = decode_all(bytes, {});
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].mp_reach->prefixes, prefixes);
  EXPECT_EQ(updates[0].attributes, a);
  EXPECT_TRUE(updates[0].nlri.empty());
}

TEST(UpdateBuilder, EndOfRibForEveryFamily) {
  for (const Family family : {kIpv4Unicast, kIpv6Unicast, kIpv4Multicast, kIpv4FlowSpec, kIpv6FlowSpec}) {
    UpdateBuilder builder;
    builder.end_of_rib(family);
    const auto updates = decode_all(builder.take(), {});
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].end_of_rib, family) << family_name(family);
  }
}

TEST(UpdateBuilder, TwoOctetPeersGetAsTransAndAs4Attributes) {
  Attributes a = basic();
  a.aggregator = Aggregator{65550, ip("192.0.2.9")};
  const auto encoded = encode_attributes(a, {.four_octet_as = false});
  // AS_PATH carries AS_TRANS (0x5ba0) where 65550 stood.
  const std::vector<std::uint8_t> as_path{0x40, 0x02, 0x06, 0x02, 0x02, 0xfd, 0xe9, 0x5b, 0xa0};
  EXPECT_NE(std::search(encoded.begin(), encoded.end(), as_path.begin(), as_path.end()), encoded.end());

  UpdateBuilder builder({.four_octet_as = false});
  ASSERT_TRUE(builder.announce(a, kIpv4Unicast, many_v4(2)).has_value());
  const auto updates = decode_all(builder.take(), {.four_octet_as = false});
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].issues.empty());
  EXPECT_EQ(updates[0].attributes, a) << "AS4_PATH and AS4_AGGREGATOR restore the 4-octet values";
}

TEST(UpdateBuilder, EveryAttributeSurvivesTheRoundTrip) {
  Attributes a = basic();
  a.as_path->segments.push_back({AsSegmentType::set, {64502, 64503}});
  a.med = 5;
  a.local_pref = 300;
  a.atomic_aggregate = true;
  a.aggregator = Aggregator{65001, ip("192.0.2.9")};
  a.communities = {kNoExport, make_community(64500, 7)};
  a.originator_id = ip("192.0.2.7");
  a.cluster_list = {1, 2};
  a.extended_communities = {ExtendedCommunity::traffic_rate(65550, 800), ExtendedCommunity::route_target(65001, 9)};
  a.large_communities = {{65550, 0, 100}};
  a.unknown = {{0xe0, 99, {1, 2, 3}}};
  UpdateBuilder builder;
  ASSERT_TRUE(builder.announce(a, kIpv4Unicast, many_v4(1)).has_value());
  const auto updates = decode_all(builder.take(), {});
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].attributes, a);
}

TEST(UpdateBuilder, FlowsRoundTrip) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{};
  a.extended_communities = {ExtendedCommunity::traffic_rate(65550, 0)};
  const std::vector<FlowSpecNlri> flows{
      {Afi::ipv4,
       {FlowComponent::prefix_of(FlowComponentType::destination_prefix, pfx("192.0.2.0/24")),
        FlowComponent::of(FlowComponentType::ip_protocol, {{flow_op::kEqual, 6}}),
        FlowComponent::of(FlowComponentType::destination_port,
                          {{flow_op::kGreater | flow_op::kEqual, 1000}, {flow_op::kAnd | flow_op::kLess | flow_op::kEqual, 2000}})}},
  };
  UpdateBuilder builder;
  ASSERT_TRUE(builder.announce(a, kIpv4FlowSpec, flows).has_value());
  ASSERT_TRUE(builder.withdraw(kIpv4FlowSpec, flows).has_value());
  const auto updates = decode_all(builder.take(), {});
  ASSERT_EQ(updates.size(), 2u);
  ASSERT_EQ(updates[0].mp_reach->flows.size(), 1u);
  EXPECT_EQ(updates[0].mp_reach->flows[0].to_string(), "dst 192.0.2.0/24 proto =6 dport >=1000&<=2000");
  EXPECT_EQ(updates[0].attributes.extended_communities, a.extended_communities);
  EXPECT_EQ(updates[1].mp_unreach->flows[0].to_string(), updates[0].mp_reach->flows[0].to_string());
}

TEST(UpdateBuilder, RefusesWhatCannotBeSentAndWritesNothing) {
  Attributes huge = basic();
  for (std::uint32_t i = 0; i < 1100; ++i) huge.communities.push_back(i);
  Attributes no_v6_hop = basic();
  struct Case {
    const char* name;
    Attributes attributes;
    Family family;
    std::vector<PrefixKey> prefixes;
  };
  const Case cases[] = {
      {"attributes beyond 4096 octets", huge, kIpv4Unicast, many_v4(1)},
      {"ipv6 without an ipv6 next hop", no_v6_hop, kIpv6Unicast, {pfx("2001:db8::/32")}},
      {"ipv4 prefix under ipv6", basic(), kIpv6Unicast, many_v4(1)},
      {"prefixes under flowspec", basic(), kIpv4FlowSpec, many_v4(1)},
  };
  for (const auto& c : cases) {
    UpdateBuilder builder;
    EXPECT_FALSE(builder.announce(c.attributes, c.family, c.prefixes).has_value()) << c.name;
    EXPECT_TRUE(builder.empty()) << c.name;
  }
  UpdateBuilder extended({.max_message_size = kMaxExtendedMessageSize});
  EXPECT_TRUE(extended.announce(huge, kIpv4Unicast, many_v4(1)).has_value()) << "extended messages hold it";
}

TEST(ExportAllowed, WellKnownCommunities) {
  struct Case {
    Community community;
    bool to_internal;
    bool to_external;
  };
  const Case cases[] = {
      {make_community(64500, 1), true, true},
      {kNoExport, true, false},
      {kNoExportSubconfed, true, false},
      {kNoAdvertise, false, false},
  };
  for (const auto& c : cases) {
    Attributes a = basic();
    a.communities = {c.community};
    EXPECT_EQ(export_allowed(a, false), c.to_internal) << community_to_string(c.community);
    EXPECT_EQ(export_allowed(a, true), c.to_external) << community_to_string(c.community);
  }
}

}  // namespace
}  // namespace cvbgp::speaker
