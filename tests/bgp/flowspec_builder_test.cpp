/*
 * Checks how a FlowSpec rule's text fields become match components, attributes and finally a path
 * for the speaker. Port text is parsed into operator items, the NLRI builder combines those with
 * prefixes and protocol, and the attribute builder turns the action into an extended community.
 * The path builder covers both NLRI and attributes and passes on the NLRI builder's error text.
 * The functions are called directly, with no server or speaker, so the cases depend on nothing but
 * their arguments.
 */
#include <gtest/gtest.h>

#include "bgp/flowspec_builder.hpp"

namespace cvbgp::bgp {
namespace {
namespace op = speaker::flow_op;

// A single port becomes one equality item, while a range becomes two: 1000-2000 gives >=1000, then
// <=2000 with the AND bit that ties it to the item before. A range with equal ends, 443-443, keeps
// the two-item form and is not reduced to =443. Both limits, 0 and 65535, are valid ports.
TEST(ParsePortRange, NumbersAndRanges) {
  struct Case {
    const char* text;
    std::vector<speaker::FlowItem> items;
  };
  for (const auto& c : {
           Case{"80", {{.op = op::kEqual, .value = 80}}},
           Case{"0", {{.op = op::kEqual, .value = 0}}},
           Case{"65535", {{.op = op::kEqual, .value = 65535}}},
           Case{"1000-2000",
                {{.op = op::kGreater | op::kEqual, .value = 1000}, {.op = op::kAnd | op::kLess | op::kEqual, .value = 2000}}},
           Case{"443-443",
                {{.op = op::kGreater | op::kEqual, .value = 443}, {.op = op::kAnd | op::kLess | op::kEqual, .value = 443}}},
       }) {
    auto items = parse_port_range(c.text);
    // Stops the test on an error, because the next check dereferences the result.
    ASSERT_TRUE(items) << c.text << ": " << items.error().message();
    EXPECT_EQ(*items, c.items) << c.text;
  }
}

// The whole text must be a port or an ascending range. Spaces, a plus sign, a missing end, a third
// number and a descending range such as 2000-1000 are refused rather than trimmed, swapped or
// partly read.
TEST(ParsePortRange, UnreadableTextIsAnError) {
  for (const char* text : {"abc", "70000", "10-", "-10", "1-2-3", "", " 80", "80 ", "+80", "2000-1000", "-"}) {
    auto items = parse_port_range(text);
    EXPECT_FALSE(items) << '"' << text << '"';
  }
}

TEST(FlowSpecNlri, ComponentsInOrderWithHostBitsCleared) {
  auto nlri = build_flowspec_nlri(
      {.dst_prefix = "10.0.0.1/8", .src_prefix = "198.51.100.7/24", .protocol = 6, .dst_port = "1000-2000"});
  ASSERT_TRUE(nlri) << nlri.error().message();
  EXPECT_EQ(nlri->afi, speaker::Afi::ipv4);
  EXPECT_EQ(nlri->to_string(), "dst 10.0.0.0/8 src 198.51.100.0/24 proto =6 dport >=1000&<=2000");

  auto bare = build_flowspec_nlri({.dst_prefix = "192.0.2.0/24", .src_port = "53"});
  ASSERT_TRUE(bare);
  // The rule names a source port but no protocol, and the port adds no component: only the
  // destination prefix is left.
  ASSERT_EQ(bare->components.size(), 1u);
  EXPECT_EQ(bare->components[0].type, speaker::FlowComponentType::destination_prefix);

  auto v6 = build_flowspec_nlri({.dst_prefix = "2001:db8::1/48", .dst_port = "80"});
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->afi, speaker::Afi::ipv6);
}

// Each case breaks one field, and the error names that field and repeats its text. Ports are
// checked even when no protocol is given, as in the abc case.
TEST(FlowSpecNlri, BadFieldsFailBeforeAnythingIsSent) {
  struct Case {
    FlowSpecRule rule;
    const char* error;
  };
  for (const auto& c : {
           Case{{.dst_prefix = "192.0.2.0/33"}, "building flowspec NLRI: invalid dst prefix 192.0.2.0/33: "},
           Case{{.dst_prefix = ""}, "building flowspec NLRI: invalid dst prefix : "},
           Case{{.dst_prefix = "192.0.2.0/24", .src_prefix = "nope"}, "building flowspec NLRI: invalid src prefix nope: "},
           Case{{.dst_prefix = "192.0.2.0/24", .src_prefix = "2001:db8::/32"},
                "building flowspec NLRI: invalid src prefix 2001:db8::/32: not of the destination's address family"},
           Case{{.dst_prefix = "192.0.2.0/24", .dst_port = "abc"},
                "building flowspec NLRI: invalid dst port abc: \"abc\" is not a port from 0 to 65535"},
           Case{{.dst_prefix = "192.0.2.0/24", .dst_port = "1-2-3"}, "building flowspec NLRI: invalid dst port 1-2-3: "},
       }) {
    auto path = build_flowspec_path(c.rule, 65550);
    ASSERT_FALSE(path) << c.error;
    // Only the start is compared, so the reason that follows the last colon can be worded freely
    // where a case leaves it out.
    EXPECT_TRUE(path.error().message().starts_with(c.error)) << path.error().message();
  }
}

// Discard means a rate of 0 whatever rate_limit says, so 500 is ignored there. Accept ignores its
// 800 as well and gets no community. An empty want_rate stands for no community at all, which
// differs from a rate of 0.
TEST(FlowSpecAttrs, TrafficRateOnlyForDiscardAndRateLimit) {
  struct Case {
    const char* action;
    std::uint64_t rate;
    std::optional<float> want_rate;
  };
  for (const auto& c : {Case{"discard", 0, 0.0f}, Case{"discard", 500, 0.0f}, Case{"rate-limit", 800, 800.0f},
                        Case{"accept", 800, std::nullopt}, Case{"", 0, std::nullopt}}) {
    auto attrs = build_flowspec_attrs({.dst_prefix = "192.0.2.0/24", .action = c.action, .rate_limit = c.rate}, 65001);
    EXPECT_EQ(attrs.origin, speaker::Origin::igp) << c.action;
    if (!c.want_rate) {
      EXPECT_TRUE(attrs.extended_communities.empty()) << c.action;
      continue;
    }
    ASSERT_EQ(attrs.extended_communities.size(), 1u) << c.action;
    const auto& ec = attrs.extended_communities[0];
    EXPECT_EQ(ec.type(), 0x80);
    EXPECT_EQ(ec.subtype(), 0x06);
    EXPECT_EQ(ec.traffic_rate_value(), c.want_rate) << c.action;
    // The cast drops the decimals that std::to_string prints for a float: 800 would otherwise read
    // 800.000000. The ASN 65001 fits two octets and so appears unchanged.
    EXPECT_EQ(ec.to_string(), "rate:65001:" + std::to_string(static_cast<int>(*c.want_rate)));
  }
}

// The rule has no family field: the destination prefix alone picks IPv4 or IPv6 FlowSpec.
TEST(FlowSpecPath, FamilyFollowsTheDestination) {
  auto v4 = build_flowspec_path({.dst_prefix = "192.0.2.0/24", .protocol = 6, .dst_port = "80", .action = "discard"},
                                65550);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->family, speaker::kIpv4FlowSpec);
  EXPECT_EQ(speaker::nlri_text(v4->nlri), "dst 192.0.2.0/24 proto =6 dport =80");
  auto v6 = build_flowspec_path({.dst_prefix = "2001:db8::/32"}, 65550);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->family, speaker::kIpv6FlowSpec);
}

}  // namespace
}  // namespace cvbgp::bgp
