// POP documents as the control plane writes them, decoded and mapped to
// customer records.
#include "controlplane/customer_mapping.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"

namespace cvbgp::controlplane {
namespace {

// Decodes through EnvelopeData as a real answer would be, but carries over just the POP and the
// neighbours. A missing POP leaves the default record. The check is an EXPECT because a fatal
// ASSERT can't be used in a function that returns a value.
Document document_of(std::string_view data_json) {
  EnvelopeData data;
  auto decoded = base::decode_json_text(data_json, data);
  EXPECT_TRUE(decoded) << decoded.error().message();
  Document doc;
  if (data.pop) doc.pop = *data.pop;
  doc.neighbors = data.neighbors;
  return doc;
}

TEST(ControlPlaneCustomers, PendingCutoverIsDisabledAndMarked) {
  auto doc = document_of(R"({
    "pop": {"code": "ams", "isLive": true},
    "neighbors": [{"asn": "64500", "owns": true, "pendingCutover": true, "md5": "pw",
                   "neighbors": {"v4": "192.0.2.1", "v6": ""}, "exportTable": "full",
                   "maxPrefix": {"v4": 100, "v6": 20}},
                  {"asn": "64501", "owns": true, "neighbors": {"v4": "192.0.2.2", "v6": "2001:db8::2"},
                   "exportTable": "transit"},
                  {"asn": "64502", "owns": false, "neighbors": {"v6": "2001:db8::3"}}]})");
  // The three records cover the ways to is_enabled: owned but pending cutover is disabled, owned
  // and not pending is enabled, and not owned is disabled.
  auto customers = to_customers(doc);
  ASSERT_TRUE(customers) << customers.error().message();
  ASSERT_EQ(customers->size(), 3u);

  // Records are picked by index, so the test also relies on customers coming out in the order of
  // the document's neighbours.
  const store::Customer& pending = (*customers)[0];
  EXPECT_EQ(pending.id, "cp-ams-64500");
  EXPECT_EQ(pending.name, "AS64500");
  EXPECT_EQ(pending.peer_asn, 64500u);
  // The empty v6 text is dropped and doesn't become an empty address in the list.
  EXPECT_EQ(pending.neighbor_ips, std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(pending.password, "pw");
  // The document gives 100 for v4 and 20 for v6, but a customer has a single limit, which here is
  // 100.
  EXPECT_EQ(pending.max_prefixes, 100u);
  EXPECT_FALSE(pending.is_enabled);
  EXPECT_EQ(pending.description, "control-plane ams (export=full) [pending cutover]");
  EXPECT_EQ(pending.source, "control-plane");
  // The mapping reads no clock: the creation time is left at the zero time.
  EXPECT_EQ(pending.created_at, base::zero_time());

  EXPECT_TRUE((*customers)[1].is_enabled);
  EXPECT_EQ((*customers)[1].description, "control-plane ams (export=transit)");
  EXPECT_EQ((*customers)[1].neighbor_ips, (std::vector<std::string>{"192.0.2.2", "2001:db8::2"}));
  EXPECT_FALSE((*customers)[2].is_enabled) << "not owned";
  EXPECT_EQ((*customers)[2].neighbor_ips, std::vector<std::string>{"2001:db8::3"});
}

TEST(ControlPlaneCustomers, PopCodeKeepsItsCase) {
  // An ASN alone is enough for a record. The id joins "cp", the POP code as written and the ASN,
  // so "AMS" and "ams" would give different ids.
  auto customers = to_customers(document_of(R"({"pop": {"code": "AMS"}, "neighbors": [{"asn": "65000"}]})"));
  ASSERT_TRUE(customers);
  EXPECT_EQ((*customers)[0].id, "cp-AMS-65000");
  EXPECT_TRUE((*customers)[0].neighbor_ips.empty());
}

TEST(ControlPlaneCustomers, MaximumLengthOnlyFromOneTo128) {
  struct Case {
    int max_length;
    std::optional<std::uint8_t> want;
  };
  // Values outside 1 to 128 become no value at all and don't fail the customer. The range looks
  // neither at the address family nor at the prefix's own length: 128 and 1 are both kept on an
  // IPv4 /24.
  for (const Case& c : {Case{0, std::nullopt}, Case{129, std::nullopt}, Case{-1, std::nullopt}, Case{24, 24},
                        Case{1, 1}, Case{128, 128}}) {
    SCOPED_TRACE(c.max_length);
    Neighbor n{.asn = "64500"};
    // One declared and one IRR entry get the same length, because the limit must hold for both
    // sources. Their prefixes differ, so neither is dropped as a repeat and two entries remain.
    n.import.v4.push_back({.prefix = "198.51.100.0/24", .max_length = c.max_length});
    n.irr_filter = IRRFilter{.v6 = {{.prefix = "2001:db8::/32", .origin = "AS1", .max_length = c.max_length}}};
    auto customer = to_customer(n, "ams");
    ASSERT_TRUE(customer);
    ASSERT_EQ(customer->prefixes.size(), 2u);
    EXPECT_EQ(customer->prefixes[0].max_length, c.want);
    EXPECT_EQ(customer->prefixes[1].max_length, c.want);
  }
}

TEST(ControlPlaneCustomers, IrrEntriesNeverRepeatAPrefix) {
  auto doc = document_of(R"({"pop": {"code": "ams"}, "neighbors": [{"asn": "64500",
    "import": {"v4": [{"prefix": "198.51.100.0/24", "maxLength": 24}, {"prefix": "198.51.100.0/24"}],
               "v6": [{"prefix": "2001:db8::/32"}]},
    "irrFilter": {"asSet": "AS-EXAMPLE", "asns": ["64500", "64501"],
                  "v4": [{"prefix": "198.51.100.0/24", "origin": "AS64500"},
                         {"prefix": "203.0.113.0/24", "origin": "AS64501", "maxLength": 24},
                         {"prefix": "203.0.113.0/24", "origin": "AS64999"}],
                  "v6": [{"prefix": "2001:db8::/32", "origin": "AS64500"},
                         {"prefix": "2001:db8:1::/48", "origin": "AS64500"}]}}]})");
  auto customers = to_customers(doc);
  ASSERT_TRUE(customers) << customers.error().message();
  const std::vector<store::CustomerPrefix> want = {
      {.prefix = "198.51.100.0/24", .max_length = 24, .source = "declared"},
      {.prefix = "198.51.100.0/24", .source = "declared"},  // repeated declared texts are kept
      {.prefix = "2001:db8::/32", .source = "declared"},
      {.prefix = "203.0.113.0/24", .max_length = 24, .source = "irr", .origin = "AS64501"},
      {.prefix = "2001:db8:1::/48", .source = "irr", .origin = "AS64500"},
  };
  // The vectors are compared as a whole, so order, source and origin count as well as the
  // prefixes.
  EXPECT_EQ((*customers)[0].prefixes, want);
  EXPECT_EQ((*customers)[0].as_set, "AS-EXAMPLE");
  EXPECT_EQ((*customers)[0].cone_asns, (std::vector<std::string>{"64500", "64501"}));
}

TEST(ControlPlaneCustomers, OneBadNeighbourFailsTheWholeDocument) {
  struct Case {
    std::string neighbour;
    std::string error;
  };
  // ASNs must be plain digits: a prefix, a sign, a space or an empty text is a syntax error, while
  // 4294967296 is one above the largest 32-bit value and is out of range. The address cases stop
  // at the colon, since details of the failure follow it.
  const Case cases[] = {
      {R"({"asn": "AS64500"})", R"(neighbor 1 (asn AS64500): invalid asn "AS64500": invalid syntax)"},
      {R"({"asn": "-1"})", R"(neighbor 1 (asn -1): invalid asn "-1": invalid syntax)"},
      {R"({"asn": " 64500"})", R"(neighbor 1 (asn  64500): invalid asn " 64500": invalid syntax)"},
      {R"({"asn": ""})", R"(neighbor 1 (asn ): invalid asn "": invalid syntax)"},
      {R"({"asn": "4294967296"})", R"(neighbor 1 (asn 4294967296): invalid asn "4294967296": value out of range)"},
      {R"({"asn": "64500", "neighbors": {"v4": "192.0.2.1/../x"}})",
       R"(neighbor 1 (asn 64500): invalid neighbor IP "192.0.2.1/../x": )"},
      {R"({"asn": "64500", "neighbors": {"v6": "fe80::1%eth0"}})",
       R"(neighbor 1 (asn 64500): invalid neighbor IP "fe80::1%eth0": )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.neighbour);
    // A valid neighbour comes first, so the bad one is reported as "neighbor 1": positions count
    // from zero. The valid one doesn't save the document, since no partial list is returned.
    auto doc = document_of(R"({"pop": {"code": "ams"}, "neighbors": [{"asn": "64499"}, )" + c.neighbour + "]}");
    auto customers = to_customers(doc);
    ASSERT_FALSE(customers);
    EXPECT_TRUE(customers.error().message().starts_with(c.error)) << customers.error().message();
  }
  // The largest 32-bit ASN is still accepted, the other side of the out-of-range case above.
  EXPECT_EQ(to_customer(Neighbor{.asn = "4294967295"}, "x")->peer_asn, 4294967295u);
}

TEST(ControlPlaneCustomers, NoNeighboursGiveNoCustomers) {
  // A POP without neighbours is a valid document with an empty result, so a caller can tell "no
  // customers" from a failure.
  auto customers = to_customers(document_of(R"({"pop": {"code": "ams"}})"));
  ASSERT_TRUE(customers);
  EXPECT_TRUE(customers->empty());
}

}  // namespace
}  // namespace cvbgp::controlplane
