// The per-ASN lookup end to end: BIRD as a customer that the central pushes
// to its edge, announcing one authorised and one unauthorised prefix; the
// central's report explains the edge's import decision on each.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_asn_lookup_bird {
namespace {

constexpr std::uint32_t kAs = 65550, kCustomerAs = 64517;

// Works in three stages: the customer is created on the central and pushed to the edge, the BIRD
// session comes up, and the report is polled until both prefixes have been judged. The field
// checks then read the last polled report.
TEST(AsnLookupBird, TheReportExplainsTheEdgesImportOfAPushedCustomer) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  CaseLoopback loop{LoopbackNet::kInteropAsnLookupBird};
  const auto customer_ip = loop.address(5);
  const auto customer_port = loop.port(2);
  // Both outside the bogon list: only the authorisation tells them apart.
  const std::string allowed = "45.137.1.0/24", refused = "45.137.9.0/24";
  // The customer's daemon uses a port from the loopback block, so the edge is given that port
  // together with the address.
  EdgePair pair({.net = LoopbackNet::kInteropAsnLookupBird, .asn = kAs, .edge_peer_ports = {{customer_ip, customer_port}}});
  peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
  // The edge's address and port can be read as soon as the pair is constructed, which lets the
  // daemon be configured and started before pair.start().
  cust.neighbors.push_back({.address = pair.edge_ip(), .port = pair.edge_bgp_port(), .asn = kAs, .ipv6 = false});
  cust.routes = {{allowed, {}, {}, {}}, {refused, {}, {}, {}}};
  auto customer = peers::start(peers::Kind::bird, cust);
  ASSERT_TRUE(pair.start()) << pair.dump();
  auto dump = [&] { return pair.dump() + "\n--- customer:\n" + customer->log(); };

  auto created = pair.central_call("POST", "/api/customers",
                                   base::Json{{"id", "cust-bird"},
                                              {"name", "BIRD customer"},
                                              {"peer_asn", kCustomerAs},
                                              {"neighbor_ips", {customer_ip}},
                                              {"prefixes", {{{"prefix", allowed}}}}});
  ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
  // Without this check, a customer that was stored but not pushed would show up as a session
  // timeout 60 s later.
  ASSERT_EQ(created.body.value("edge_sync", ""), "ok") << created.body.dump() << dump();
  ASSERT_TRUE(customer->wait_established(pair.edge_ip(), 60s)) << dump();

  // Declared outside the lambda so that the last poll is still there for the failure message and
  // the checks below.
  base::Json report, line;
  auto both_judged = [&] {
    report = pair.central_call("GET", "/api/asn/AS" + std::to_string(kCustomerAs)).body;
    // There must be exactly one session before [0] is read. An error body or an empty list just
    // leads to another poll.
    if (!report.is_object() || !report["sessions"].is_array() || report["sessions"].size() != 1) return false;
    line = report["sessions"][0];
    // An established session is not enough: while just one prefix has been judged, the counts
    // cannot both be 1, and reading the routes would be too early.
    return line.value("state", "") == "established" && line.value("accepted", 0) == 1 && line.value("filtered", 0) == 1;
  };
  ASSERT_TRUE(eventually(both_judged, 60s)) << report.dump(2) << dump();

  EXPECT_EQ(line.value("edge", ""), pair.edge_short_name());
  EXPECT_EQ(line.value("neighbor_ip", ""), customer_ip);
  EXPECT_EQ(line.value("customer_id", ""), "cust-bird");
  // The default of -1 makes a missing field fail, where a default of 0 would hide it.
  EXPECT_EQ(line.value("not_received", -1), 0);
  EXPECT_FALSE(line.contains("error")) << line.dump(2);
  ASSERT_TRUE(line["routes"].is_array());
  ASSERT_EQ(line["routes"].size(), 2u) << line.dump(2);
  for (const auto& r : line["routes"]) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.value("origin_asn", 0u), kCustomerAs);
    // Both routes share this RPKI result, so it cannot explain why their states differ.
    EXPECT_EQ(r.value("rpki", ""), "not-found") << "the pair's validator holds no ROA";
    if (r.value("prefix", "") == allowed) {
      EXPECT_EQ(r.value("state", ""), "accepted");
      EXPECT_EQ(r.value("auth_source", ""), "declared");
      EXPECT_EQ(r["warnings"], base::Json::array({"no ROA covers this prefix \u2014 RPKI-unknown; suggest the customer creates one"}));
    } else {
      EXPECT_EQ(r.value("prefix", ""), refused);
      EXPECT_EQ(r.value("state", ""), "filtered");
      EXPECT_EQ(r.value("reason_code", ""), "unauthorized_prefix");
      EXPECT_EQ(r.value("auth_source", ""), "none");
    }
  }
  EXPECT_EQ(report["customers"].size(), 1u);
  // The default is true so that a report lacking the field fails here.
  EXPECT_EQ(report.value("rpki_available", true), false);
}

}  // namespace
}  // namespace cvbgp::test::interop_asn_lookup_bird
