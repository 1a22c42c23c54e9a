// The per-ASN lookup's pure parts: the AS text, the coverage of a route by a
// customer's authorised prefixes, the bogon test, the verdict on one route,
// and one session's line read from an edge.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/asn_lookup/asn_report.hpp"
#include "api/asn_lookup/route_verdict.hpp"
#include "base/json.hpp"
#include "policy/rpki_validator.hpp"
#include "support/fake_http_client.hpp"

namespace cvbgp::api::asn_lookup {
namespace {

// Checks the lookup's pure functions against tables of inputs and expected results, then runs
// build_session_report with a fake HTTP client in place of the edge. customer() and validator()
// build the shared inputs: the customer's prefixes and cone decide coverage and origin checks, and
// the ROA feed gives classify_route its RPKI state. Several rows hold a route that fits more than
// one reason, so they fix the order in which reasons are tried. The session tests queue the edge's
// answer first and afterwards read both the report and the recorded requests.
constexpr const char* kRpkiInvalidReason =
    "RPKI invalid \u2014 a ROA covers this prefix but authorizes a different origin AS (or the announcement is more "
    "specific than the ROA maxLength)";

store::CustomerPrefix auth(std::string prefix, std::optional<std::uint8_t> max = std::nullopt, std::string source = "") {
  return {.prefix = std::move(prefix), .max_length = max, .source = std::move(source)};
}

// AS64500 with an authorised /22 without max length, a /22 up to /24, an
// IRR IPv6 block, and a cone written in mixed case.
store::Customer customer() {
  store::Customer c;
  c.id = "cust-acme";
  c.name = "Acme";
  c.peer_asn = 64500;
  c.prefixes = {auth("45.10.0.0/22"), auth("45.20.0.0/22", 24, "declared"), auth("2a0e:1::/32", std::nullopt, "irr"),
                auth("45.66.0.0/24")};
  // The peer's own AS64500 is not listed here, yet the verdicts accept it as an origin.
  c.cone_asns = {"as64501", "AS64502"};
  return c;
}

// A validator holding the given feed.
std::shared_ptr<policy::RPKIValidator> validator(const std::string& roas) {
  auto feed_http = std::make_shared<test::FakeHttpClient>();
  // The argument lands between the array brackets, so a caller passes comma-separated ROA objects
  // without brackets of its own.
  feed_http->set_fallback(http::ClientResponse{.status = 200, .body = R"({"roas":[)" + roas + "]}"});
  auto v = std::make_shared<policy::RPKIValidator>("http://rpki.test", feed_http);
  // The feed is loaded before the validator is handed out, so classify_route finds the ROAs in
  // place. ASSERT_TRUE cannot be used in a function that returns a value; a failed load is
  // therefore reported, but the test goes on.
  EXPECT_TRUE(v->refresh_roas(base::Context::background()));
  return v;
}

// Blanks are accepted around the text but not inside it. One AS prefix is dropped before the
// digits are read, so "ASAS64500" still has letters left and fails. Zero is refused although it is
// a number, and 4294967296 is one past the largest 32-bit value.
TEST(AsnLookup, AsTextIsTrimmedOneAsDroppedAndPlainDigitsRead) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"AS0", std::nullopt},        {"0", std::nullopt},         {"abc", std::nullopt},
      {"AS", std::nullopt},         {"AS 64500", std::nullopt},  {"ASAS64500", std::nullopt},
      {"AS-1", std::nullopt},       {"+64500", std::nullopt},    {"4294967296", std::nullopt},
      {"", std::nullopt},           {" as64500 ", 64500},        {"AS64500", 64500},
      {"aS64500", 64500},           {"64500", 64500},            {"\tAS4294967295\n", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lookup_asn(c.text), c.want) << '"' << c.text << '"';
}

TEST(AsnLookup, CoverageFindsTheFirstAuthorisedPrefixThatHoldsTheRoute) {
  store::Customer c = customer();
  c.prefixes = {auth("junk"),
                auth("45.50.0.0/16", 24, "irr"),
                auth("45.50.1.0/24"),
                auth("45.60.0.0/22"),
                auth("45.60.0.0/16", 24),
                auth("::ffff:45.70.0.0/118"),
                auth("2a0e:1::/32", 48, "irr")};
  const struct {
    const char* route;
    Coverage want;
  } cases[] = {
      {"45.50.1.0/24", {true, false, "irr"}},        // the first holder decides, not the exact one
      {"45.50.0.0/16", {true, false, "irr"}},
      {"45.50.1.128/25", {false, true, ""}},         // beyond every max length
      {"45.60.0.0/22", {true, false, "declared"}},   // an empty source is declared
      {"45.60.1.0/24", {true, false, "declared"}},   // too specific for the /22, held by the /16
      {"45.60.1.0/25", {false, true, ""}},
      {"45.70.0.0/21", {false, false, ""}},          // a longer authorisation never covers a shorter route
      {"45.70.0.0/22", {true, false, "declared"}},   // IPv4-mapped counts as IPv4
      {"::ffff:45.60.0.0/118", {true, false, "declared"}},
      {"45.70.0.0/23", {false, true, ""}},
      {"2a0e:1:2::/48", {true, false, "irr"}},
      {"2a0e:1:2::/49", {false, true, ""}},
      {"2a0e:2::/32", {false, false, ""}},
      {"not a prefix", {false, false, ""}},
  };
  for (const auto& k : cases) {
    const Coverage got = coverage_for(k.route, &c);
    EXPECT_EQ(std::tuple(got.covered, got.too_specific, got.source),
              std::tuple(k.want.covered, k.want.too_specific, k.want.source))
        << k.route;
  }
  const Coverage none = coverage_for("45.50.1.0/24", nullptr);
  EXPECT_FALSE(none.covered || none.too_specific) << "no customer, no coverage";
}

TEST(AsnLookup, BogonsHoldTheRoutesNetworkAddress) {
  const struct {
    const char* route;
    bool want;
  } cases[] = {
      {"0.0.0.0/0", true},       {"::/0", true},          {"10.1.0.0/16", true},     {"192.0.2.0/24", true},
      {"198.51.100.0/25", true}, {"203.0.113.0/24", true}, {"100.64.0.0/10", true},  {"2001:db8:1::/48", true},
      {"fe80::/64", true},       {"45.10.0.0/22", false},  {"2a0e:1::/32", false},   {"8.0.0.0/7", false},
      {"junk", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bogon(c.route), c.want) << c.route;
}

// For a filtered route, an invalid RPKI state wins over coverage, and a bogon is named before a
// missing authorisation. A covered route then depends on its origin: outside the cone gives
// origin_not_in_cone, otherwise policy_rejected remains. An uncovered one is too_specific when an
// authorised prefix contains it, else unauthorized_prefix.
TEST(AsnLookup, FilteredRoutesTakeTheFirstReasonThatAppliesAndAcceptedOnesCarryWarnings) {
  const auto rpki = validator(R"({"asn":65000,"prefix":"45.66.0.0/24","maxLength":24},)"
                              R"({"asn":64500,"prefix":"45.10.0.0/22","maxLength":24})");
  const store::Customer c = customer();
  const std::string roa_warning(kNoRoaWarning), cone_warning(kOutsideConeWarning);
  const struct {
    const char* name;
    const char* prefix;
    bool filtered;
    // 0 means the route has no origin. The verdict then counts the peer's AS64500 as origin, which
    // is why that row is valid and has no cone warning.
    std::uint32_t origin;
    // False passes a null customer, which takes away the coverage and the cone together: AS64502
    // is in the cone with the customer and draws the cone warning without it.
    bool with_customer;
    const char* state;
    const char* code;
    const char* rpki;
    const char* auth;
    // Compared as a list, so the order counts. An invalid route gets no ROA warning, as a ROA does
    // cover it.
    std::vector<std::string> warnings;
  } cases[] = {
      {"RPKI invalid beats coverage", "45.66.0.0/24", true, 64500, true, "filtered", "rpki_invalid", "invalid", "declared", {}},
      {"a bogon", "10.1.0.0/16", true, 64500, true, "filtered", "bogon", "not-found", "none", {}},
      {"covered, origin in cone", "45.10.0.0/22", true, 64500, true, "filtered", "policy_rejected", "valid", "declared", {}},
      {"covered, cone without regard to case", "45.20.0.0/22", true, 64501, true, "filtered", "policy_rejected", "not-found", "declared", {}},
      {"covered, origin outside the cone", "45.20.0.0/22", true, 65999, true, "filtered", "origin_not_in_cone", "not-found", "declared", {}},
      {"too specific", "45.10.1.0/24", true, 64500, true, "filtered", "too_specific", "valid", "none", {}},
      {"covered up to its max length", "45.20.1.0/24", true, 64500, true, "filtered", "policy_rejected", "not-found", "declared", {}},
      {"holds the /22: unauthorised", "45.8.0.0/21", true, 64500, true, "filtered", "unauthorized_prefix", "not-found", "none", {}},
      {"IPv6 from IRR", "2a0e:1::/32", true, 64500, true, "filtered", "policy_rejected", "not-found", "irr", {}},
      {"no customer", "45.20.0.0/22", true, 64502, false, "filtered", "unauthorized_prefix", "not-found", "none", {}},
      {"accepted, valid, in cone", "45.10.0.0/23", false, 64500, true, "accepted", "", "valid", "none", {}},
      {"accepted without origin: the peer's", "45.10.0.0/22", false, 0, true, "accepted", "", "valid", "declared", {}},
      {"accepted: ROA warning before cone warning", "45.30.0.0/24", false, 65999, true, "accepted", "", "not-found", "none",
       {roa_warning, cone_warning}},
      {"accepted from the cone", "45.30.0.0/24", false, 64502, true, "accepted", "", "not-found", "none", {roa_warning}},
      {"accepted, no customer, no cone", "45.10.0.0/22", false, 64502, false, "accepted", "", "invalid", "none", {cone_warning}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    bgp::ReceivedRoute r{.prefix = k.prefix, .filtered = k.filtered, .next_hop = "192.0.2.7",
                         .as_path = k.origin ? std::vector<std::uint32_t>{64500, k.origin} : std::vector<std::uint32_t>{},
                         .origin_asn = k.origin, .communities = {"64500:1"}};
    const PrefixVerdict v = classify_route(r, 64500, k.with_customer ? &c : nullptr, rpki.get());
    EXPECT_EQ(v.state, k.state);
    EXPECT_EQ(v.reason_code, k.code);
    // Accepted routes have an empty code, so their reason must equal reason_text of the empty
    // string.
    EXPECT_EQ(v.reason, std::string(reason_text(k.code)));
    EXPECT_EQ(v.rpki, k.rpki);
    EXPECT_EQ(v.auth_source, k.auth);
    EXPECT_EQ(v.warnings, k.warnings);
    // The route's own fields pass through unchanged; an origin of 0 stays 0 even where the verdict
    // counts it as the peer's AS.
    EXPECT_EQ(std::tuple(v.prefix, v.origin_asn, v.as_path, v.next_hop, v.communities),
              std::tuple(r.prefix, r.origin_asn, r.as_path, r.next_hop, r.communities));
  }
}

TEST(AsnLookup, VerdictsWithoutAValidatorAreUnknownAndTheAnswerLeavesEmptyFieldsOut) {
  const store::Customer c = customer();
  bgp::ReceivedRoute r{.prefix = "45.66.0.0/24", .filtered = true};
  // The prefix that is rpki_invalid in the table above falls through to policy_rejected here: it
  // is covered, and its missing origin counts as the peer's.
  const PrefixVerdict v = classify_route(r, 64500, &c, nullptr);
  EXPECT_EQ(v.rpki, "unknown");
  EXPECT_EQ(v.reason_code, "policy_rejected") << "no validator: no RPKI verdict";
  // Comparing the whole object also proves what is absent: no origin, path, next hop, communities
  // or warnings key.
  EXPECT_EQ(base::Json(v), base::Json::parse(R"j({"prefix":"45.66.0.0/24","state":"filtered",
      "reason_code":"policy_rejected",
      "reason":"rejected by import policy (session policy, max-prefix state, or a manual rule)",
      "rpki":"unknown","auth_source":"declared"})j"));
  EXPECT_EQ(reason_text("rpki_invalid"), kRpkiInvalidReason);
  EXPECT_EQ(reason_text("bogon"), "bogon/martian prefix \u2014 never routable on the public internet");
  EXPECT_EQ(reason_text("origin_not_in_cone"), "origin AS is not the peer nor a member of their as-set expansion");
  EXPECT_EQ(reason_text("too_specific"),
            "more specific than the authorized aggregate allows (exceeds the filter's max prefix length)");
  EXPECT_EQ(reason_text("unauthorized_prefix"),
            "no declared prefix or IRR route object in the peer's as-set cone covers this prefix");
  EXPECT_EQ(kNoRoaWarning, "no ROA covers this prefix \u2014 RPKI-unknown; suggest the customer creates one");
}

class SessionLine : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeHttpClient> edge_http = std::make_shared<test::FakeHttpClient>();
  // edge_http has to stay declared above the client: members are initialised in declaration order,
  // and the client takes it in its constructor.
  fleet::EdgeClient client{"http://edge.test", "edge-secret", edge_http};
  bgp::Neighbor session = [] {
    bgp::Neighbor n;
    n.neighbor_ip = "192.0.2.10";
    n.peer_asn = 64500;
    n.peer_type = "customer";
    n.status = "established";
    n.uptime_seconds = 90;
    n.is_enabled = true;
    return n;
  }();
};

TEST_F(SessionLine, ListsReceivedRoutesThenTheAuthorisedOnesNotReceived) {
  edge_http->push(http::ClientResponse{
      .status = 200,
      .body = R"({"peer":"192.0.2.10","count":2,"routes":[
        {"prefix":"45.10.0.0/22","filtered":false,"origin_asn":64500,"as_path":[64500]},
        {"prefix":"45.10.1.0/24","filtered":true,"origin_asn":64500,"as_path":[64500]}]})"});
  const store::Customer c = customer();
  const SessionReport line = build_session_report(base::Context::background(), client, "ams", session, &c, nullptr);
  ASSERT_EQ(edge_http->requests().size(), 1u);
  EXPECT_EQ(edge_http->requests()[0].url, "http://edge.test/api/peers/192.0.2.10/received");
  EXPECT_EQ(std::tuple(line.edge, line.neighbor_ip, line.state, line.uptime_seconds, line.enabled, line.customer_id),
            std::tuple("ams", "192.0.2.10", "established", 90u, true, "cust-acme"));
  EXPECT_EQ(std::tuple(line.accepted, line.filtered, line.not_received), std::tuple(1, 1, 3));
  std::vector<std::string> listed;
  for (const auto& v : line.routes) listed.push_back(v.prefix + " " + v.state + " " + v.auth_source);
  EXPECT_EQ(listed, (std::vector<std::string>{"45.10.0.0/22 accepted declared", "45.10.1.0/24 filtered none",
                                              "45.20.0.0/22 not_received declared", "2a0e:1::/32 not_received irr",
                                              "45.66.0.0/24 not_received declared"}));
  // With no route to judge, the entry has a reason text but neither a reason_code nor an rpki key.
  EXPECT_EQ(base::Json(line.routes[3]), base::Json::parse(R"({"prefix":"2a0e:1::/32","state":"not_received",
      "reason":"authorized but not announced by the peer","auth_source":"irr"})"));

  // No customer: only what was received.
  edge_http->push(http::ClientResponse{.status = 200, .body = R"({"routes":[{"prefix":"45.10.0.0/22"}]})"});
  const SessionReport alone = build_session_report(base::Context::background(), client, "ams", session, nullptr, nullptr);
  EXPECT_EQ(alone.routes.size(), 1u);
  EXPECT_EQ(alone.not_received, 0);
  EXPECT_FALSE(base::Json(alone).contains("customer_id"));
}

// Without the received table nobody can tell which authorised prefixes are absent, so none is
// listed as not received. The session's own fields stay filled in.
TEST_F(SessionLine, AnUnreadableTableOrAddressGivesTheLinesErrorAndNoRoutes) {
  const store::Customer c = customer();
  edge_http->push(http::ClientResponse{.status = 500, .body = R"({"error":"speaker down"})"});
  const SessionReport failed = build_session_report(base::Context::background(), client, "ams", session, &c, nullptr);
  EXPECT_EQ(failed.error, R"(adj-rib-in unavailable: edge returned 500: {"error":"speaker down"})");
  EXPECT_TRUE(failed.routes.empty()) << "no not-received prefixes either";
  const base::Json shown = failed;
  EXPECT_EQ(shown["routes"], nullptr);
  EXPECT_EQ(shown["state"], "established");

  // The address becomes part of the request path, so text that is not exactly an address has to be
  // turned down before a request is made.
  for (const char* address : {"1.2.3.4/x", "../config", "", "192.0.2.1 "}) {
    session.neighbor_ip = address;
    // The fake still holds the request from the failed read above, so the check is that the count
    // does not grow.
    const auto before = edge_http->requests().size();
    const SessionReport line = build_session_report(base::Context::background(), client, "ams", session, &c, nullptr);
    EXPECT_EQ(line.error, "adj-rib-in unavailable: invalid neighbor address") << address;
    EXPECT_EQ(line.neighbor_ip, address);
    EXPECT_EQ(edge_http->requests().size(), before) << address << ": asked the edge";
  }
}

}  // namespace
}  // namespace cvbgp::api::asn_lookup
