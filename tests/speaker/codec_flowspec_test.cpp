// FlowSpec NLRI against the encodings of RFC 8955 and RFC 8956, byte for byte.
#include <gtest/gtest.h>

#include "speaker/codec/flowspec.hpp"
#include "speaker_test_values.hpp"
#include "support/hex.hpp"

namespace cvbgp::speaker {
namespace {

using T = FlowComponentType;

struct Example {
  const char* name;
  FlowSpecNlri nlri;
  const char* hex;
  const char* text;
};

const std::vector<FlowItem> kPorts137To139Or8080{
    {flow_op::kGreater | flow_op::kEqual, 137},
    {flow_op::kAnd | flow_op::kLess | flow_op::kEqual, 139},
    {flow_op::kEqual, 8080},
};

const Example kExamples[] = {
    {"to 192.0.2.0/24 tcp port 25",
     {Afi::ipv4,
      {FlowComponent::prefix_of(T::destination_prefix, pfx("192.0.2.0/24")),
       FlowComponent::of(T::ip_protocol, {{flow_op::kEqual, 6}}), FlowComponent::of(T::port, {{flow_op::kEqual, 25}})}},
     "0b 01 18 c0 00 02 03 81 06 04 81 19",
     "dst 192.0.2.0/24 proto =6 port =25"},
    {"to 192.0.2.0/24 from 203.0.113.0/24 port 137-139 or 8080",
     {Afi::ipv4,
      {FlowComponent::prefix_of(T::destination_prefix, pfx("192.0.2.0/24")),
       FlowComponent::prefix_of(T::source_prefix, pfx("203.0.113.0/24")),
       FlowComponent::of(T::port, kPorts137To139Or8080)}},
     "12 01 18 c0 00 02 02 18 cb 00 71 04 03 89 45 8b 91 1f 90",
     "dst 192.0.2.0/24 src 203.0.113.0/24 port >=137&<=139,=8080"},
    {"to 192.0.2.1/32 fragment DF or FF",
     {Afi::ipv4,
      {FlowComponent::prefix_of(T::destination_prefix, pfx("192.0.2.1/32")), FlowComponent::of(T::fragment, {{0, 0x05}})}},
     "09 01 20 c0 00 02 01 0c 80 05",
     "dst 192.0.2.1/32 fragment 0x5"},
    {"ipv6 to ::1234:5678:9a00:0/64-104 from 2001:db8::/32 port 137-139 or 8080",
     {Afi::ipv6,
      {FlowComponent::prefix_of(T::destination_prefix, pfx("::1234:5678:9a00:0/104"), 64),
       FlowComponent::prefix_of(T::source_prefix, pfx("2001:db8::/32")),
       FlowComponent::of(T::port, kPorts137To139Or8080)}},
     "17 01 68 40 12 34 56 78 9a 02 20 00 20 01 0d b8 04 03 89 45 8b 91 1f 90",
     "dst ::1234:5678:9a00:0/104 offset 64 src 2001:db8::/32 port >=137&<=139,=8080"},
};

void PrintTo(const Example& example, std::ostream* os) { *os << example.name; }

class FlowSpecExamples : public testing::TestWithParam<Example> {};

TEST_P(FlowSpecExamples, EncodesByteForByte) {
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_flowspec(GetParam().nlri, out).has_value());
  EXPECT_EQ(test::to_hex(out), test::to_hex(test::from_hex(GetParam().hex)));
  EXPECT_EQ(flowspec_wire_size(GetParam().nlri), out.size());
}

TEST_P(FlowSpecExamples, DecodesToTheSameRule) {
  const auto bytes = test::from_hex(GetParam().hex);
  std::span<const std::uint8_t> in(bytes);
  auto decoded = decode_flowspec(GetParam().nlri.afi, in);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(decoded->to_string(), GetParam().text);
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(encode_flowspec(*decoded, again).has_value());
  EXPECT_EQ(again, bytes);
}

INSTANTIATE_TEST_SUITE_P(Rfc, FlowSpecExamples, testing::ValuesIn(kExamples),
                         [](const testing::TestParamInfo<Example>& info) { return "example" + std::to_string(info.index + 1); });

struct Malformed {
  const char* name;
  Afi afi;
  const char* hex;
};

const Malformed kMalformed[] = {
    {"empty", Afi::ipv4, "00"},
    {"length past the data", Afi::ipv4, "05 03 81 06"},
    {"unknown component type", Afi::ipv4, "03 0e 81 06"},
    {"flow label in ipv4", Afi::ipv4, "03 0d 81 06"},
    {"components out of order", Afi::ipv4, "06 03 81 06 01 08 0a"},
    {"repeated component", Afi::ipv4, "06 03 81 06 03 81 11"},
    {"operators without end of list", Afi::ipv4, "03 03 01 06"},
    {"value past the data", Afi::ipv4, "03 03 91 06"},
    {"ipv4 prefix length 33", Afi::ipv4, "06 01 21 c0 00 02 01"},
    {"ipv6 offset past length", Afi::ipv6, "04 01 08 10 20"},
    {"two-octet length cut short", Afi::ipv4, "f1"},
};

TEST(FlowSpecMalformed, EveryCaseFailsWithAReason) {
  for (const auto& c : kMalformed) {
    const auto bytes = test::from_hex(c.hex);
    std::span<const std::uint8_t> in(bytes);
    const auto decoded = decode_flowspec(c.afi, in);
    EXPECT_FALSE(decoded.has_value()) << c.name;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message().empty()) << c.name;
    }
  }
}

TEST(FlowSpecEncode, LongRuleUsesTwoOctetLength) {
  std::vector<FlowItem> items;
  for (std::uint64_t port = 1; port <= 90; ++port) items.push_back({flow_op::kEqual, port * 700});
  const FlowSpecNlri nlri{Afi::ipv4, {FlowComponent::of(T::destination_port, items)}};
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_flowspec(nlri, out).has_value());
  ASSERT_GE(out.size(), 242u);
  EXPECT_EQ(out[0] & 0xF0, 0xF0);
  EXPECT_EQ(((out[0] & 0x0F) << 8 | out[1]) + 2, static_cast<int>(out.size()));
  std::span<const std::uint8_t> in(out);
  auto decoded = decode_flowspec(Afi::ipv4, in);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->components[0].items.size(), 90u);
}

TEST(FlowSpecEncode, RefusesWhatCannotBeSent) {
  const FlowSpecNlri cases[] = {
      {Afi::ipv4, {}},
      {Afi::ipv4, {FlowComponent::of(T::ip_protocol, {{flow_op::kEqual, 6}}),
                   FlowComponent::prefix_of(T::destination_prefix, pfx("192.0.2.0/24"))}},
      {Afi::ipv4, {FlowComponent::of(T::ip_protocol, {})}},
      {Afi::ipv4, {FlowComponent::of(T::ip_protocol, {{flow_op::kEqual, 300, 1}})}},
      {Afi::ipv4, {FlowComponent::prefix_of(T::destination_prefix, pfx("2001:db8::/32"))}},
      {Afi::ipv4, {FlowComponent::of(T::flow_label, {{flow_op::kEqual, 1}})}},
  };
  for (const auto& nlri : cases) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(encode_flowspec(nlri, out).has_value()) << nlri.to_string();
  }
}

}  // namespace
}  // namespace cvbgp::speaker
