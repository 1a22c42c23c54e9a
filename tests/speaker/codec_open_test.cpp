// OPEN encoding, negotiation, and NOTIFICATION communications.
#include <gtest/gtest.h>

#include "speaker/codec/message.hpp"
#include "support/hex.hpp"

namespace cvbgp::speaker {
namespace {

Capabilities caps(std::vector<Family> families, bool four_octet = true) {
  Capabilities c;
  c.multiprotocol = std::move(families);
  c.route_refresh = true;
  if (four_octet) c.four_octet_as = 0;  // filled by Open::make
  return c;
}

TEST(Open, RoundTripsWithAsTransForFourOctetAsns) {
  Capabilities c = caps({kIpv4Unicast, kIpv6Unicast, kIpv4FlowSpec});
  c.extended_message = true;
  c.other = {{64, {0x00, 0x78}}};
  const Open open = Open::make(65550, 90, 0xC0000201, c);
  EXPECT_EQ(open.my_as, kAsTrans);
  const auto bytes = encode_open(open);
  auto decoded = decode_message(bytes, {});
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(std::get<Open>(*decoded), open);
  EXPECT_EQ(std::get<Open>(*decoded).asn(), 65550u);
}

TEST(Open, TwoOctetAsnGoesInMyAs) {
  const Open open = Open::make(65001, 90, 1, caps({kIpv4Unicast}));
  EXPECT_EQ(open.my_as, 65001);
  EXPECT_EQ(test::to_hex(encode_open(open)).substr(38, 12), "04fde9005a00");
}

struct NegotiateCase {
  const char* name;
  Capabilities local;
  Capabilities remote;
  std::uint16_t local_hold;
  std::uint16_t remote_hold;
  std::vector<Family> families;
  bool four_octet;
  std::uint16_t hold;
};

TEST(Negotiate, Table) {
  Capabilities plain;  // a peer that advertises nothing
  Capabilities extended = caps({kIpv4Unicast});
  extended.extended_message = true;
  const NegotiateCase cases[] = {
      {"common families in local order", caps({kIpv6Unicast, kIpv4Unicast, kIpv4FlowSpec}),
       caps({kIpv4Unicast, kIpv6Unicast}), 90, 180, {kIpv6Unicast, kIpv4Unicast}, true, 90},
      {"no multiprotocol means ipv4 unicast", caps({kIpv4Unicast, kIpv6Unicast}), plain, 90, 30, {kIpv4Unicast},
       false, 30},
      {"nothing in common", caps({kIpv6Unicast}), caps({kIpv4Unicast}), 90, 90, {}, true, 90},
      {"hold time zero", caps({kIpv4Unicast}), caps({kIpv4Unicast}), 90, 0, {kIpv4Unicast}, true, 0},
  };
  for (const auto& c : cases) {
    const auto n = negotiate(Open::make(65550, c.local_hold, 1, c.local), Open{4, 65001, c.remote_hold, 2, c.remote});
    EXPECT_EQ(n.families, c.families) << c.name;
    EXPECT_EQ(n.four_octet_as, c.four_octet) << c.name;
    EXPECT_EQ(n.hold_time, c.hold) << c.name;
    EXPECT_EQ(n.keepalive_time, c.hold / 3) << c.name;
    EXPECT_EQ(n.max_message_size, kMaxMessageSize) << c.name;
  }
  const auto both = negotiate(Open::make(65550, 90, 1, extended), Open::make(65001, 90, 2, extended));
  EXPECT_EQ(both.max_message_size, kMaxExtendedMessageSize);
}

TEST(Notification, CommunicationIsCutAtACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "\xC3\xA9";  // 400 octets of é
  const auto n = Notification::cease_with(cease::kAdministrativeShutdown, text);
  ASSERT_FALSE(n.data.empty());
  EXPECT_EQ(n.data[0], 254);
  EXPECT_EQ(n.data.size(), 255u);
  ASSERT_TRUE(n.communication());
  EXPECT_EQ(*n.communication(), text.substr(0, 254));
}

TEST(Notification, InvalidUtf8IsReplacedBeforeSending) {
  const auto n = Notification::cease_with(cease::kAdministrativeReset, "bad \xFF byte");
  EXPECT_EQ(n.communication(), "bad \xEF\xBF\xBD byte");
}

TEST(Notification, RoundTripsThroughTheWire) {
  const auto sent = Notification::cease_with(cease::kAdministrativeShutdown, "maintenance until 18:00");
  auto decoded = decode_message(encode_notification(sent), {});
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<Notification>(*decoded), sent);
  EXPECT_EQ(Notification::cease_with(cease::kPeerDeconfigured, "").data.size(), 0u);
}

TEST(RouteRefresh, RoundTrips) {
  for (const Family family : {kIpv4Unicast, kIpv6Unicast, kIpv4Multicast, kIpv4FlowSpec, kIpv6FlowSpec}) {
    auto decoded = decode_message(encode_route_refresh({family}), {});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::get<RouteRefresh>(*decoded).family, family);
  }
}

TEST(ReadHeader, WaitsForWholeHeaderAndHonoursExtendedSize) {
  const auto keepalive = encode_keepalive();
  auto partial = read_header(std::span(keepalive).first(18), kMaxMessageSize);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(partial->has_value());
  std::vector<std::uint8_t> big(16, 0xFF);
  big.insert(big.end(), {0x20, 0x00, 0x02});
  EXPECT_FALSE(read_header(big, kMaxMessageSize).has_value());
  auto extended = read_header(big, kMaxExtendedMessageSize);
  ASSERT_TRUE(extended.has_value() && extended->has_value());
  EXPECT_EQ((*extended)->length, 0x2000);
  big[18] = 0x01;  // OPEN never grows past 4096
  EXPECT_FALSE(read_header(big, kMaxExtendedMessageSize).has_value());
}

}  // namespace
}  // namespace cvbgp::speaker
