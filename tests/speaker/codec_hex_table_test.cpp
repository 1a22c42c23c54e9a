// One row per message: hex on the wire and what decoding must make of it.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "speaker/codec/message.hpp"
#include "speaker_test_values.hpp"
#include "support/hex.hpp"

namespace cvbgp::speaker {
namespace {

struct Reset {
  ErrorCode code;
  std::uint8_t subcode;
};

struct Row {
  const char* name;
  // 0: `hex` is the whole message; otherwise the body, framed by the test.
  std::uint8_t type;
  const char* hex;
  CodecOptions options{};
  std::optional<Reset> reset{};
  bool withdraw = false;
  // Codes of the attributes the UPDATE reports, with their handling.
  std::vector<std::pair<std::uint8_t, Handling>> issues{};
  std::function<void(const Message&)> check{};
};

constexpr std::uint8_t kRaw = 0;
constexpr std::uint8_t kOpen = 1;
constexpr std::uint8_t kUpdate = 2;
constexpr std::uint8_t kNotification = 3;
constexpr std::uint8_t kRefresh = 5;

constexpr CodecOptions kTwoOctet{.four_octet_as = false};
constexpr CodecOptions kExternal{.ibgp = false};

std::vector<std::uint8_t> frame(const Row& row) {
  auto body = test::from_hex(row.hex);
  if (row.type == kRaw) return body;
  std::vector<std::uint8_t> out(16, 0xFF);
  const std::size_t length = kHeaderSize + body.size();
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(row.type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

const Update& update_of(const Message& m) { return std::get<Update>(m); }

std::vector<std::uint32_t> path_of(const Message& m) {
  const auto& u = update_of(m);
  return u.attributes.as_path ? u.attributes.as_path->flat() : std::vector<std::uint32_t>{};
}

// Attribute pieces, for reading the rows.
#define ORIGIN_IGP "40010100"
#define AS_PATH_65001 "4002060201 0000fde9"
#define AS_PATH2_65001 "40020402 01fde9"
#define NEXT_HOP "400304 c0000201"
#define NLRI_10 "180a0000"
#define BASE ORIGIN_IGP AS_PATH_65001 NEXT_HOP          /* 20 octets */
#define BASE2 ORIGIN_IGP AS_PATH2_65001 NEXT_HOP        /* 18 octets */
#define MP_REACH_V6 "800e1a 0002 01 10 20010db8000000000000000000000001 00 2020010db8" /* 29 octets */

const Row kRows[] = {
    // --- UPDATE, well-formed ---------------------------------------------------
    {.name = "ipv4 announcement",
     .type = kUpdate,
     .hex = "0000 0014" BASE NLRI_10,
     .check =
         [](const Message& m) {
           const auto& u = update_of(m);
           EXPECT_EQ(u.nlri, std::vector<PrefixKey>{pfx("10.0.0.0/24")});
           EXPECT_EQ(u.attributes.origin, Origin::igp);
           EXPECT_EQ(path_of(m), std::vector<std::uint32_t>{65001});
           EXPECT_EQ(u.attributes.next_hop, base::IpAddress::parse("192.0.2.1").value());
           EXPECT_FALSE(u.end_of_rib);
         }},
    {.name = "ipv4 withdrawal",
     .type = kUpdate,
     .hex = "0004" NLRI_10 "0000",
     .check =
         [](const Message& m) {
           EXPECT_EQ(update_of(m).withdrawn, std::vector<PrefixKey>{pfx("10.0.0.0/24")});
           EXPECT_FALSE(update_of(m).announces());
         }},
    {.name = "end of rib ipv4 unicast",
     .type = kUpdate,
     .hex = "0000 0000",
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).end_of_rib, kIpv4Unicast); }},
    {.name = "end of rib ipv6 unicast",
     .type = kUpdate,
     .hex = "0000 0006 800f03 000201",
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).end_of_rib, kIpv6Unicast); }},
    {.name = "ipv6 in mp_reach_nlri",
     .type = kUpdate,
     .hex = "0000 002a" ORIGIN_IGP AS_PATH_65001 MP_REACH_V6,
     .check =
         [](const Message& m) {
           const auto& u = update_of(m);
           ASSERT_TRUE(u.mp_reach);
           EXPECT_EQ(u.mp_reach->family, kIpv6Unicast);
           EXPECT_EQ(u.mp_reach->prefixes, std::vector<PrefixKey>{pfx("2001:db8::/32")});
           EXPECT_EQ(u.attributes.mp_next_hop, base::IpAddress::parse("2001:db8::1").value());
           EXPECT_EQ(u.attributes.next_hop_for(true), u.attributes.mp_next_hop);
         }},
    {.name = "ipv4 nlri beside ipv6 mp_reach_nlri keeps its next_hop",
     .type = kUpdate,
     .hex = "0000 0031" ORIGIN_IGP AS_PATH_65001 MP_REACH_V6 NEXT_HOP NLRI_10,
     .check =
         [](const Message& m) {
           const auto& a = update_of(m).attributes;
           EXPECT_EQ(a.next_hop_for(false), base::IpAddress::parse("192.0.2.1").value());
           EXPECT_EQ(a.next_hop_for(true), base::IpAddress::parse("2001:db8::1").value());
         }},
    {.name = "every known attribute",
     .type = kUpdate,
     .hex = "0000 006b" BASE
            "800404 00000064"                     // MED 100
            "400504 000000c8"                     // LOCAL_PREF 200
            "400600"                              // ATOMIC_AGGREGATE
            "c00708 0000fde9 c0000209"            // AGGREGATOR 65001 192.0.2.9
            "c00808 ffffff01 fbf40001"            // COMMUNITIES no-export 64500:1
            "800904 c0000207"                     // ORIGINATOR_ID
            "800a04 c0000208"                     // CLUSTER_LIST
            "c01008 8006fde9 00000000"            // traffic-rate 0
            "c0200c 0001000e 00000000 00000064"   // LARGE_COMMUNITY 65550:0:100
            "c06301 ab"                           // unknown optional transitive
            "806201 cd"                           // unknown optional non-transitive
            NLRI_10,
     .check =
         [](const Message& m) {
           const auto& a = update_of(m).attributes;
           EXPECT_EQ(a.med, 100u);
           EXPECT_EQ(a.local_pref, 200u);
           EXPECT_TRUE(a.atomic_aggregate);
           ASSERT_TRUE(a.aggregator);
           EXPECT_EQ(a.aggregator->asn, 65001u);
           EXPECT_EQ(a.communities, (std::vector<Community>{kNoExport, make_community(64500, 1)}));
           EXPECT_EQ(a.originator_id->to_string(), "192.0.2.7");
           EXPECT_EQ(a.cluster_list, std::vector<std::uint32_t>{0xc0000208});
           ASSERT_EQ(a.extended_communities.size(), 1u);
           EXPECT_EQ(a.extended_communities[0].traffic_rate_value(), 0.0f);
           EXPECT_EQ(a.large_communities, (std::vector<LargeCommunity>{{65550, 0, 100}}));
           // Passed on with the partial bit; the non-transitive one is gone.
           EXPECT_EQ(a.unknown, (std::vector<RawAttribute>{{0xe0, 99, {0xab}}}));
         }},
    {.name = "as_path with a set segment",
     .type = kUpdate,
     .hex = "0000 0022" ORIGIN_IGP "400214 0202 0000fbf4 0000fbf5 0102 0000fbf6 0000fbf7" NEXT_HOP NLRI_10,
     .check =
         [](const Message& m) {
           EXPECT_EQ(path_of(m), (std::vector<std::uint32_t>{64500, 64501, 64502, 64503}));
           EXPECT_EQ(update_of(m).attributes.as_path->origin_as(), 64503u);
           EXPECT_EQ(update_of(m).attributes.as_path->length(), 3u);
         }},
    {.name = "extended length bit on a short attribute",
     .type = kUpdate,
     .hex = "0000 0015 50010001 00" AS_PATH_65001 NEXT_HOP NLRI_10,
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).attributes.origin, Origin::igp); }},
    {.name = "unknown transitive attributes in code order",
     .type = kUpdate,
     .hex = "0000 001c" BASE "c06401 01 c06301 02" NLRI_10,
     .check =
         [](const Message& m) {
           EXPECT_EQ(update_of(m).attributes.unknown, (std::vector<RawAttribute>{{0xe0, 99, {2}}, {0xe0, 100, {1}}}));
         }},
    {.name = "mp_unreach_nlri of a family not carried is ignored",
     .type = kUpdate,
     .hex = "0000 0006 800f03 000180",
     .check =
         [](const Message& m) {
           EXPECT_EQ(update_of(m).ignored_families, (std::vector<Family>{{Afi::ipv4, static_cast<Safi>(128)}}));
         }},

    // --- 2-octet peers: AS_PATH and AS4_PATH -------------------------------------
    {.name = "as4_path merged into as_path",
     .type = kUpdate,
     .hex = "0000 0023" ORIGIN_IGP "400208 0203 fde9 5ba0 5ba0" NEXT_HOP "c0110a 0202 0001000e 0001000f" NLRI_10,
     .options = kTwoOctet,
     .check = [](const Message& m) { EXPECT_EQ(path_of(m), (std::vector<std::uint32_t>{65001, 65550, 65551})); }},
    {.name = "as4_path longer than as_path is ignored",
     .type = kUpdate,
     .hex = "0000 001f" ORIGIN_IGP "400204 0201 5ba0" NEXT_HOP "c0110a 0202 0001000e 0001000f" NLRI_10,
     .options = kTwoOctet,
     .issues = {{17, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_EQ(path_of(m), std::vector<std::uint32_t>{23456}); }},
    {.name = "aggregator not AS_TRANS voids as4 attributes",
     .type = kUpdate,
     .hex = "0000 002f" ORIGIN_IGP "400204 0201 5ba0" NEXT_HOP "c00706 fde9 c0000209" "c01208 0001000e c0000209"
            "c01106 0201 0001000e" NLRI_10,
     .options = kTwoOctet,
     .issues = {{18, Handling::attribute_discard}, {17, Handling::attribute_discard}},
     .check =
         [](const Message& m) {
           EXPECT_EQ(update_of(m).attributes.aggregator->asn, 65001u);
           EXPECT_EQ(path_of(m), std::vector<std::uint32_t>{23456});
         }},
    {.name = "as4_aggregator replaces an AS_TRANS aggregator",
     .type = kUpdate,
     .hex = "0000 0026" BASE2 "c00706 5ba0 c0000209" "c01208 0001000e c0000209" NLRI_10,
     .options = kTwoOctet,
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).attributes.aggregator->asn, 65550u); }},
    {.name = "as4_path from a 4-octet speaker is discarded",
     .type = kUpdate,
     .hex = "0000 001d" BASE "c01106 0201 0001000e" NLRI_10,
     .issues = {{17, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_EQ(path_of(m), std::vector<std::uint32_t>{65001}); }},
    {.name = "malformed as4_path is discarded",
     .type = kUpdate,
     .hex = "0000 001b" BASE2 "c01106 0301 0001000e" NLRI_10,
     .options = kTwoOctet,
     .issues = {{17, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_EQ(path_of(m), std::vector<std::uint32_t>{65001}); }},
    {.name = "as4_aggregator of the wrong length is discarded",
     .type = kUpdate,
     .hex = "0000 001b" BASE2 "c01206 0001000e c000" NLRI_10,
     .options = kTwoOctet,
     .issues = {{18, Handling::attribute_discard}}},

    // --- UPDATE, RFC 7606 treat-as-withdraw -----------------------------------------
    {.name = "origin of length 2",
     .type = kUpdate,
     .hex = "0000 0015 40010200 00" AS_PATH_65001 NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{1, Handling::treat_as_withdraw}}},
    {.name = "origin value 3",
     .type = kUpdate,
     .hex = "0000 0014 40010103" AS_PATH_65001 NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{1, Handling::treat_as_withdraw}}},
    {.name = "origin flagged optional",
     .type = kUpdate,
     .hex = "0000 0014 c0010100" AS_PATH_65001 NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{1, Handling::treat_as_withdraw}}},
    {.name = "as_path segment type 5",
     .type = kUpdate,
     .hex = "0000 0014" ORIGIN_IGP "4002060501 0000fde9" NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{2, Handling::treat_as_withdraw}}},
    {.name = "as_path segment overruns",
     .type = kUpdate,
     .hex = "0000 0014" ORIGIN_IGP "4002060202 0000fde9" NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{2, Handling::treat_as_withdraw}}},
    {.name = "as_path empty segment",
     .type = kUpdate,
     .hex = "0000 0010" ORIGIN_IGP "4002020200" NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{2, Handling::treat_as_withdraw}}},
    {.name = "as_path with AS 0",
     .type = kUpdate,
     .hex = "0000 0014" ORIGIN_IGP "4002060201 00000000" NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{2, Handling::treat_as_withdraw}}},
    {.name = "next_hop of length 5",
     .type = kUpdate,
     .hex = "0000 0015" ORIGIN_IGP AS_PATH_65001 "400305 c000020100" NLRI_10,
     .withdraw = true,
     .issues = {{3, Handling::treat_as_withdraw}}},
    {.name = "next_hop 0.0.0.0",
     .type = kUpdate,
     .hex = "0000 0014" ORIGIN_IGP AS_PATH_65001 "400304 00000000" NLRI_10,
     .withdraw = true,
     .issues = {{3, Handling::treat_as_withdraw}}},
    {.name = "next_hop multicast",
     .type = kUpdate,
     .hex = "0000 0014" ORIGIN_IGP AS_PATH_65001 "400304 e0000001" NLRI_10,
     .withdraw = true,
     .issues = {{3, Handling::treat_as_withdraw}}},
    {.name = "missing next_hop",
     .type = kUpdate,
     .hex = "0000 000d" ORIGIN_IGP AS_PATH_65001 NLRI_10,
     .withdraw = true,
     .issues = {{3, Handling::treat_as_withdraw}}},
    {.name = "missing origin",
     .type = kUpdate,
     .hex = "0000 0010" AS_PATH_65001 NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{1, Handling::treat_as_withdraw}}},
    {.name = "missing as_path",
     .type = kUpdate,
     .hex = "0000 000b" ORIGIN_IGP NEXT_HOP NLRI_10,
     .withdraw = true,
     .issues = {{2, Handling::treat_as_withdraw}}},
    {.name = "med of length 2",
     .type = kUpdate,
     .hex = "0000 0019" BASE "800402 0064" NLRI_10,
     .withdraw = true,
     .issues = {{4, Handling::treat_as_withdraw}}},
    {.name = "local_pref of length 3",
     .type = kUpdate,
     .hex = "0000 001a" BASE "400503 0000c8" NLRI_10,
     .withdraw = true,
     .issues = {{5, Handling::treat_as_withdraw}}},
    {.name = "communities of length 3",
     .type = kUpdate,
     .hex = "0000 001a" BASE "c00803 ffffff" NLRI_10,
     .withdraw = true,
     .issues = {{8, Handling::treat_as_withdraw}}},
    {.name = "communities of length 0",
     .type = kUpdate,
     .hex = "0000 0017" BASE "c00800" NLRI_10,
     .withdraw = true,
     .issues = {{8, Handling::treat_as_withdraw}}},
    {.name = "originator_id of length 5",
     .type = kUpdate,
     .hex = "0000 001c" BASE "800905 c000020700" NLRI_10,
     .withdraw = true,
     .issues = {{9, Handling::treat_as_withdraw}}},
    {.name = "cluster_list of length 6",
     .type = kUpdate,
     .hex = "0000 001d" BASE "800a06 c0000208 0000" NLRI_10,
     .withdraw = true,
     .issues = {{10, Handling::treat_as_withdraw}}},
    {.name = "extended_communities of length 7",
     .type = kUpdate,
     .hex = "0000 001e" BASE "c01007 8006fde9 000000" NLRI_10,
     .withdraw = true,
     .issues = {{16, Handling::treat_as_withdraw}}},
    {.name = "large_community of length 8",
     .type = kUpdate,
     .hex = "0000 001f" BASE "c02008 0001000e 00000000" NLRI_10,
     .withdraw = true,
     .issues = {{32, Handling::treat_as_withdraw}}},
    {.name = "last attribute overruns the attribute list",
     .type = kUpdate,
     .hex = "0000 001b" BASE "c00808 ffffff01" NLRI_10,
     .withdraw = true,
     .issues = {{0, Handling::treat_as_withdraw}},
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).nlri, std::vector<PrefixKey>{pfx("10.0.0.0/24")}); }},
    {.name = "two octets left in the attribute list",
     .type = kUpdate,
     .hex = "0000 0016" BASE "4001" NLRI_10,
     .withdraw = true,
     .issues = {{0, Handling::treat_as_withdraw}}},
    {.name = "mp_reach_nlri with transitive flag withdraws its NLRI",
     .type = kUpdate,
     .hex = "0000 002a" ORIGIN_IGP AS_PATH_65001 "c00e1a 0002 01 10 20010db8000000000000000000000001 00 2020010db8",
     .withdraw = true,
     .issues = {{14, Handling::treat_as_withdraw}},
     .check =
         [](const Message& m) {
           ASSERT_TRUE(update_of(m).mp_reach);
           EXPECT_EQ(update_of(m).mp_reach->prefixes, std::vector<PrefixKey>{pfx("2001:db8::/32")});
         }},

    // --- UPDATE, RFC 7606 attribute discard -------------------------------------
    {.name = "local_pref from an external peer",
     .type = kUpdate,
     .hex = "0000 001b" BASE "400504 000000c8" NLRI_10,
     .options = kExternal,
     .issues = {{5, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_FALSE(update_of(m).attributes.local_pref); }},
    {.name = "atomic_aggregate of length 1",
     .type = kUpdate,
     .hex = "0000 0018" BASE "400601 00" NLRI_10,
     .issues = {{6, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_FALSE(update_of(m).attributes.atomic_aggregate); }},
    {.name = "aggregator of length 7",
     .type = kUpdate,
     .hex = "0000 001e" BASE "c00707 0000fde9 c00002" NLRI_10,
     .issues = {{7, Handling::attribute_discard}}},
    {.name = "aggregator with AS 0",
     .type = kUpdate,
     .hex = "0000 001f" BASE "c00708 00000000 c0000209" NLRI_10,
     .issues = {{7, Handling::attribute_discard}}},
    {.name = "aggregator flagged non-transitive",
     .type = kUpdate,
     .hex = "0000 001f" BASE "800708 0000fde9 c0000209" NLRI_10,
     .issues = {{7, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_FALSE(update_of(m).attributes.aggregator); }},
    {.name = "aggregator of length 8 from a 2-octet speaker",
     .type = kUpdate,
     .hex = "0000 001d" BASE2 "c00708 0000fde9 c0000209" NLRI_10,
     .options = kTwoOctet,
     .issues = {{7, Handling::attribute_discard}}},
    {.name = "repeated origin: the first counts",
     .type = kUpdate,
     .hex = "0000 0018" BASE "40010102" NLRI_10,
     .issues = {{1, Handling::attribute_discard}},
     .check = [](const Message& m) { EXPECT_EQ(update_of(m).attributes.origin, Origin::igp); }},

    // --- UPDATE, session reset ------------------------------------------------------
    {.name = "repeated mp_reach_nlri",
     .type = kUpdate,
     .hex = "0000 0047" ORIGIN_IGP AS_PATH_65001 MP_REACH_V6 MP_REACH_V6,
     .reset = Reset{ErrorCode::update_message, update_error::kMalformedAttributeList}},
    {.name = "unrecognized well-known attribute",
     .type = kUpdate,
     .hex = "0000 0018" BASE "406301 ab" NLRI_10,
     .reset = Reset{ErrorCode::update_message, update_error::kUnrecognizedWellKnownAttribute},
     .check = [](const Message&) {}},
    {.name = "overrun with nothing to withdraw",
     .type = kUpdate,
     .hex = "0000 0007 c00808 00000000",
     .reset = Reset{ErrorCode::update_message, update_error::kMalformedAttributeList}},
    {.name = "withdrawn length past the message",
     .type = kUpdate,
     .hex = "0010" NLRI_10,
     .reset = Reset{ErrorCode::update_message, update_error::kMalformedAttributeList}},
    {.name = "attribute length past the message",
     .type = kUpdate,
     .hex = "0000 0030" ORIGIN_IGP,
     .reset = Reset{ErrorCode::update_message, update_error::kMalformedAttributeList}},
    {.name = "nlri prefix length 33",
     .type = kUpdate,
     .hex = "0000 0014" BASE "21 0a000000 00",
     .reset = Reset{ErrorCode::update_message, update_error::kInvalidNetworkField}},
    {.name = "nlri prefix overruns",
     .type = kUpdate,
     .hex = "0000 0014" BASE "180a00",
     .reset = Reset{ErrorCode::update_message, update_error::kInvalidNetworkField}},
    {.name = "withdrawn prefix length 40",
     .type = kUpdate,
     .hex = "0002 2801 0000",
     .reset = Reset{ErrorCode::update_message, update_error::kInvalidNetworkField}},
    {.name = "mp_reach_nlri ipv6 with a 4-octet next hop",
     .type = kUpdate,
     .hex = "0000 001e" ORIGIN_IGP AS_PATH_65001 "800e0e 0002 01 04 c0000201 00 2020010db8",
     .reset = Reset{ErrorCode::update_message, update_error::kOptionalAttributeError}},
    {.name = "mp_reach_nlri prefix overruns",
     .type = kUpdate,
     .hex = "0000 002a" ORIGIN_IGP AS_PATH_65001 "800e1a 0002 01 10 20010db8000000000000000000000001 00 3020010db8",
     .reset = Reset{ErrorCode::update_message, update_error::kOptionalAttributeError}},
    {.name = "mp_reach_nlri ipv6 prefix length 129",
     .type = kUpdate,
     .hex = "0000 002a" ORIGIN_IGP AS_PATH_65001 "800e1a 0002 01 10 20010db8000000000000000000000001 00 8120010db8",
     .reset = Reset{ErrorCode::update_message, update_error::kOptionalAttributeError}},
    {.name = "mp_unreach_nlri cut short",
     .type = kUpdate,
     .hex = "0000 0005 800f02 0002",
     .reset = Reset{ErrorCode::update_message, update_error::kOptionalAttributeError}},
    {.name = "flowspec with an unknown component",
     .type = kUpdate,
     .hex = "0000 0019" ORIGIN_IGP AS_PATH_65001 "800e09 0001 85 00 00 03 0e8101",
     .reset = Reset{ErrorCode::update_message, update_error::kOptionalAttributeError}},

    // --- OPEN -------------------------------------------------------------------------
    {.name = "open with capabilities",
     .type = kOpen,
     .hex = "04 5ba0 00b4 c0000201 1a 0218 01040001 0001 01040002 0001 0200 4104 0001000e 4002 0078",
     .check =
         [](const Message& m) {
           const auto& open = std::get<Open>(m);
           EXPECT_EQ(open.asn(), 65550u);
           EXPECT_EQ(open.hold_time, 180);
           EXPECT_EQ(open.capabilities.multiprotocol, (std::vector<Family>{kIpv4Unicast, kIpv6Unicast}));
           EXPECT_TRUE(open.capabilities.route_refresh);
           ASSERT_EQ(open.capabilities.other.size(), 1u);
           EXPECT_EQ(open.capabilities.other[0].code, capability_code::kGracefulRestart);
         }},
    {.name = "open with extended optional parameters",
     .type = kOpen,
     .hex = "04 fde9 005a c0000201 ff ff 0009 02 0006 4104 0001000e",
     .check = [](const Message& m) { EXPECT_EQ(std::get<Open>(m).asn(), 65550u); }},
    {.name = "open version 3",
     .type = kOpen,
     .hex = "03 fde9 005a c0000201 00",
     .reset = Reset{ErrorCode::open_message, open_error::kUnsupportedVersion}},
    {.name = "open hold time 1",
     .type = kOpen,
     .hex = "04 fde9 0001 c0000201 00",
     .reset = Reset{ErrorCode::open_message, open_error::kUnacceptableHoldTime}},
    {.name = "open bgp identifier 0",
     .type = kOpen,
     .hex = "04 fde9 005a 00000000 00",
     .reset = Reset{ErrorCode::open_message, open_error::kBadBgpIdentifier}},
    {.name = "open with an authentication parameter",
     .type = kOpen,
     .hex = "04 fde9 005a c0000201 03 010100",
     .reset = Reset{ErrorCode::open_message, open_error::kUnsupportedOptionalParameter}},
    {.name = "open capability overruns",
     .type = kOpen,
     .hex = "04 fde9 005a c0000201 04 0202 4104",
     .reset = Reset{ErrorCode::open_message, 0}},
    {.name = "open four-octet as capability of length 2",
     .type = kOpen,
     .hex = "04 fde9 005a c0000201 06 0204 4102 0001",
     .reset = Reset{ErrorCode::open_message, 0}},
    {.name = "open parameters shorter than their length",
     .type = kOpen,
     .hex = "04 fde9 005a c0000201 08 0202 0200",
     .reset = Reset{ErrorCode::open_message, 0}},

    // --- NOTIFICATION -----------------------------------------------------------------
    {.name = "shutdown communication",
     .type = kNotification,
     .hex = "06 02 0b 6d61696e74656e616e6365",
     .check =
         [](const Message& m) {
           const auto& n = std::get<Notification>(m);
           EXPECT_EQ(n.communication(), "maintenance");
           EXPECT_EQ(n.describe(), "cease/administrative shutdown");
         }},
    {.name = "communication length past the data",
     .type = kNotification,
     .hex = "06 04 10 6869",
     .check = [](const Message& m) { EXPECT_FALSE(std::get<Notification>(m).communication()); }},
    {.name = "communication not UTF-8",
     .type = kNotification,
     .hex = "06 02 02 c328",
     .check = [](const Message& m) { EXPECT_FALSE(std::get<Notification>(m).communication()); }},
    {.name = "update error with data",
     .type = kNotification,
     .hex = "03 0b 4002",
     .check =
         [](const Message& m) {
           const auto& n = std::get<Notification>(m);
           EXPECT_EQ(n.code, ErrorCode::update_message);
           EXPECT_EQ(n.data, (std::vector<std::uint8_t>{0x40, 0x02}));
           EXPECT_EQ(n.describe(), "update message error/malformed as_path");
         }},

    // --- ROUTE-REFRESH ----------------------------------------------------------------
    {.name = "route refresh ipv4 unicast",
     .type = kRefresh,
     .hex = "0001 00 01",
     .check = [](const Message& m) { EXPECT_EQ(std::get<RouteRefresh>(m).family, kIpv4Unicast); }},
    {.name = "route refresh ipv6 flowspec",
     .type = kRefresh,
     .hex = "0002 00 85",
     .check = [](const Message& m) { EXPECT_EQ(std::get<RouteRefresh>(m).family, kIpv6FlowSpec); }},
    {.name = "route refresh of five octets",
     .type = kRefresh,
     .hex = "0001 00 01 00",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},

    // --- header -------------------------------------------------------------------------
    {.name = "marker not all ones",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffff00 0013 04",
     .reset = Reset{ErrorCode::message_header, header_error::kConnectionNotSynchronized}},
    {.name = "length below the header",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 0012 04",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},
    {.name = "unknown message type",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 0013 09",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageType}},
    {.name = "keepalive with a body",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 0014 04 00",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},
    {.name = "update beyond 4096 octets without extended messages",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 1001 02",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},
    {.name = "open shorter than its minimum",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 001c 01 04fde9005ac0000201",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},
    {.name = "notification without a subcode",
     .type = kRaw,
     .hex = "ffffffffffffffffffffffffffffffff 0014 03 06",
     .reset = Reset{ErrorCode::message_header, header_error::kBadMessageLength}},
};

// Test listings name the row instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class HexTable : public testing::TestWithParam<Row> {};

TEST_P(HexTable, DecodesAsExpected) {
  const Row& row = GetParam();
  const auto bytes = frame(row);
  const auto decoded = decode_message(bytes, row.options);
  if (row.reset) {
    ASSERT_FALSE(decoded.has_value()) << "decoded instead of resetting";
    EXPECT_EQ(decoded.error().code, row.reset->code) << decoded.error().describe();
    EXPECT_EQ(decoded.error().subcode, row.reset->subcode) << decoded.error().describe();
    return;
  }
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  if (const auto* update = std::get_if<Update>(&*decoded)) {
    EXPECT_EQ(update->treat_as_withdraw, row.withdraw);
    std::vector<std::pair<std::uint8_t, Handling>> issues;
    for (const auto& issue : update->issues) issues.emplace_back(issue.code, issue.handling);
    EXPECT_EQ(issues, row.issues);
    if (row.withdraw) {
      EXPECT_EQ(update->attributes, Attributes{}) << "withdrawn routes keep no attributes";
    }
  }
  if (row.check) row.check(*decoded);
}

INSTANTIATE_TEST_SUITE_P(Codec, HexTable, testing::ValuesIn(kRows), [](const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

// The data of a reset names the offending attribute, as RFC 4271 asks.
TEST(HexTableData, UnrecognizedWellKnownCarriesTheAttribute) {
  const Row row{.type = kUpdate, .hex = "0000 0018" BASE "406301 ab" NLRI_10};
  const auto decoded = decode_message(frame(row), CodecOptions{});
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().data, (std::vector<std::uint8_t>{0x40, 0x63, 0x01, 0xab}));
}

}  // namespace
}  // namespace cvbgp::speaker
