// The per-ASN lookup of the built daemon against stub edges: the AS text,
// the customers and their sessions on every edge, attribution, the lines of
// an edge that does not answer, of a table that cannot be read and of an
// address that is no IP literal, and the addresses no edge holds.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/http_stub.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test {
namespace {

// Two customers of AS64500 (one of the control plane's POP ams, one
// disabled) and one of another AS.
constexpr const char* kLookupState = R"({"customers": [
  {"id": "cp-ams-64500", "name": "Acme <b>", "peer_asn": 64500, "neighbor_ips": ["192.0.2.10", "192.0.2.11"],
   "max_prefixes": 10, "description": "transit", "is_enabled": true, "source": "control-plane",
   "as_set": "AS-ACME", "cone_asns": ["as64501"],
   "prefixes": [{"prefix": "45.10.0.0/22"}, {"prefix": "45.20.0.0/22", "max_length": 24, "source": "irr"},
                {"prefix": "45.30.0.0/24", "source": "declared"}],
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"},
  {"id": "cust-b", "name": "Beta", "peer_asn": 64500, "neighbor_ips": ["192.0.2.20", "2001:DB8::21"],
   "max_prefixes": 10, "description": "", "is_enabled": false, "prefixes": null,
   "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"},
  {"id": "cust-c", "name": "Other", "peer_asn": 64999, "neighbor_ips": ["192.0.2.30"], "max_prefixes": 10,
   "description": "", "is_enabled": true, "prefixes": null,
   "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}]})";

// Starting is left to each test instead of SetUp, because the environment may have to name a stub
// whose URL is known only once the test is running.
class AsnLookupDaemon : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so the stub edges have already ended when the
  // central is stopped.
  ~AsnLookupDaemon() override { central_.stop(); }

  // Writes the customers before the launch, so that the daemon finds them in its state file when
  // it starts.
  void start(std::map<std::string, std::string> env = {}) {
    dir_.write("state.json", kLookupState);
    central_.start(dir_, {.router_id = "192.0.2.250", .env = std::move(env)});
    ASSERT_FALSE(HasFatalFailure());
  }
  // Registers an edge through the API under one text for both names. The secret is the same for
  // each edge and is what the stubs later expect in the X-Edge-Secret header.
  void add_edge(const std::string& short_name, const std::string& url) {
    auto created = central_.call("POST", "/api/edges",
                                 {{"name", short_name}, {"short_name", short_name}, {"api_url", url},
                                  {"api_secret", "edge-secret"}});
    ASSERT_EQ(created.status, 201) << created.text;
  }

  TempDir dir_;
  SignedInCentral central_;
};

TEST_F(AsnLookupDaemon, TheAsTextIsCheckedAndAnUnknownAsGivesEmptyLists) {
  start();
  // 4294967296 is 2^32, one more than the largest 32-bit AS number. The encoded space is refused
  // here because it stands between the prefix and the digits.
  for (const char* bad : {"AS0", "0", "abc", "AS", "AS%2064500", "4294967296", "AS-5"}) {
    auto a = central_.call("GET", std::string("/api/asn/") + bad);
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_EQ(a.body, (base::Json{{"error", "invalid ASN"}})) << bad;
  }
  // Spaces around the text are dropped and the prefix may be in lower case, so this reads as
  // 64777.
  auto unknown = central_.call("GET", "/api/asn/%20as64777%20");
  ASSERT_EQ(unknown.status, 200) << unknown.text;
  // No validator URL was given at the start, so RPKI data is reported as unavailable.
  EXPECT_EQ(unknown.body, base::Json::parse(R"({"asn":64777,"customers":[],"sessions":[],"rpki_available":false})"));
}

TEST_F(AsnLookupDaemon, SessionsOnEveryEdgeAreAttributedClassifiedAndTheMissingAddressesListed) {
  HttpStub rpki, ams, fra;
  rpki.on("GET", "/vrps.json", {.body = R"({"roas":[{"asn":64500,"prefix":"45.10.0.0/22","maxLength":22}]})"});
  ams.on("GET", "/api/peers",
         {.body = R"([
    {"neighbor_ip":"192.0.2.10","peer_asn":64500,"peer_type":"customer","status":"established","uptime_seconds":3600,"is_enabled":true},
    {"neighbor_ip":"192.0.2.50","peer_asn":64500,"peer_type":"internal","status":"established"},
    {"neighbor_ip":"192.0.2.99","peer_asn":64500,"peer_type":"customer","status":"active","is_enabled":true},
    {"neighbor_ip":"192.0.2.51","peer_asn":64999,"peer_type":"customer","status":"established"},
    {"neighbor_ip":"1.2.3.4/x","peer_asn":64500,"peer_type":"customer","status":"idle"}])"});
  // One route for each outcome: an authorized prefix, one whose origin 65999 is neither the peer
  // nor in the cone, and a private range.
  ams.on("GET", "/api/peers/192.0.2.10/received",
         {.body = R"({"peer":"192.0.2.10","count":3,"routes":[
    {"prefix":"45.10.0.0/22","filtered":false,"next_hop":"192.0.2.10","as_path":[64500],"origin_asn":64500,"communities":["64500:1"]},
    {"prefix":"45.20.1.0/24","filtered":true,"as_path":[64500,65999],"origin_asn":65999},
    {"prefix":"10.1.0.0/16","filtered":true,"as_path":[64500],"origin_asn":64500}]})"});
  ams.on("GET", "/api/peers/192.0.2.99/received", {.body = R"({"routes":[]})"});
  // cust-b's IPv4 address, in the edge's spelling of it; its table fails.
  fra.on("GET", "/api/peers",
         {.body = R"([{"neighbor_ip":"192.0.2.20","peer_asn":64500,"peer_type":"customer","status":"idle"}])"});
  fra.on("GET", "/api/peers/192.0.2.20/received", {.status = 500, .body = R"({"error":"speaker down"})"});
  // Comes after the stubs are up, because the validator's URL is passed in the environment.
  start({{"RPKI_VALIDATOR_URL", rpki.url("/vrps.json")}});
  // Added before ams although the report lists ams first, so the order of the report does not
  // follow the order of registration.
  add_edge("fra", fra.url());
  add_edge("ams", ams.url());
  add_edge("lon", "http://127.0.0.1:9");  // nothing listens
  // This edge has no api_url. It gets no line in the report at all, unlike lon, which has a URL
  // but does not answer.
  ASSERT_EQ(central_.call("POST", "/api/edges", {{"name", "zrh"}, {"short_name", "zrh"}}).status, 201);

  base::Json report;
  // The RPKI data may arrive some time after the start, so the report is fetched again until it is
  // marked available; the last one fetched is checked below.
  ASSERT_TRUE(eventually(
      [&] {
        report = central_.call("GET", "/api/asn/AS64500").body;
        return report.value("rpki_available", false);
      },
      30s))
      << report.dump();
  EXPECT_EQ(report["asn"], 64500);
  // The prefix without a source counts as declared, which gives 2 declared and 1 irr. The second
  // customer has no POP, as-set or description, and those keys are left out instead of being shown
  // empty.
  EXPECT_EQ(report["customers"], base::Json::parse(R"([
    {"id":"cp-ams-64500","name":"Acme <b>","pop":"ams","as_set":"AS-ACME","cone_size":1,"declared_prefixes":2,
     "irr_prefixes":1,"enabled":true,"neighbor_ips":["192.0.2.10","192.0.2.11"],"description":"transit"},
    {"id":"cust-b","name":"Beta","cone_size":0,"declared_prefixes":0,"irr_prefixes":0,"enabled":false,
     "neighbor_ips":["192.0.2.20","2001:DB8::21"]}])"));

  const auto& s = report["sessions"];
  std::vector<std::string> lines;
  // Reduces each session to one line, so order, state and attribution are compared in one step. A
  // dash stands for a session without a customer.
  for (const auto& l : s)
    lines.push_back(l.value("edge", "") + " " + l.value("neighbor_ip", "") + " " + l.value("state", "") + " " +
                    l.value("customer_id", "-"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ams 192.0.2.10 established cp-ams-64500",
                       "ams 192.0.2.99 active cp-ams-64500",  // no customer has it: the first one
                       "ams 1.2.3.4/x idle cp-ams-64500",
                       "fra 192.0.2.20 idle cust-b",
                       "lon  edge_unreachable -",
                       "ams 192.0.2.11 not_provisioned cp-ams-64500",
                       " 2001:DB8::21 pending_cutover_or_disabled cust-b",
                   }))
      << s.dump(2);
  // Fatal, because the checks below index entries 0 to 6.
  ASSERT_EQ(s.size(), 7u);

  EXPECT_EQ(s[0], base::Json::parse(R"({"edge":"ams","neighbor_ip":"192.0.2.10","state":"established",
    "uptime_seconds":3600,"enabled":true,"customer_id":"cp-ams-64500","accepted":1,"filtered":2,"not_received":2,
    "routes":[
      {"prefix":"45.10.0.0/22","state":"accepted","rpki":"valid","auth_source":"declared","origin_asn":64500,
       "as_path":[64500],"next_hop":"192.0.2.10","communities":["64500:1"]},
      {"prefix":"45.20.1.0/24","state":"filtered","reason_code":"origin_not_in_cone",
       "reason":"origin AS is not the peer nor a member of their as-set expansion","rpki":"not-found",
       "auth_source":"irr","origin_asn":65999,"as_path":[64500,65999]},
      {"prefix":"10.1.0.0/16","state":"filtered","reason_code":"bogon",
       "reason":"bogon/martian prefix \u2014 never routable on the public internet","rpki":"not-found",
       "auth_source":"none","origin_asn":64500,"as_path":[64500]},
      {"prefix":"45.20.0.0/22","state":"not_received","reason":"authorized but not announced by the peer",
       "auth_source":"irr"},
      {"prefix":"45.30.0.0/24","state":"not_received","reason":"authorized but not announced by the peer",
       "auth_source":"declared"}]})"))
      << s[0].dump(2);
  // This session's table was read but is empty, so all three authorized prefixes of the customer
  // are missing.
  EXPECT_EQ(s[1].value("not_received", 0), 3);
  EXPECT_EQ(s[2].value("error", ""), "adj-rib-in unavailable: invalid neighbor address");
  // A table that could not be read gives null for its routes, as opposed to one that was read and
  // had none.
  EXPECT_EQ(s[2]["routes"], nullptr);
  // The edge's status and body are passed on in the error text.
  EXPECT_EQ(s[3].value("error", ""), R"(adj-rib-in unavailable: edge returned 500: {"error":"speaker down"})");
  EXPECT_EQ(s[3]["routes"], nullptr);
  // Only the beginning is compared, since the rest depends on how the connection failed.
  EXPECT_TRUE(s[4].value("error", "").starts_with("request failed: ")) << s[4].dump();
  EXPECT_EQ(s[5], base::Json::parse(R"({"edge":"ams","neighbor_ip":"192.0.2.11","state":"not_provisioned",
    "uptime_seconds":0,"enabled":true,"customer_id":"cp-ams-64500","accepted":0,"filtered":0,"not_received":0,
    "routes":null})"));
  EXPECT_EQ(s[6].value("enabled", true), false);

  // Each report asks an edge once for its sessions and once per matching
  // session; the address that is no IP literal never reaches a path.
  const auto reports = ams.count("GET", "/api/peers");
  EXPECT_GE(reports, 1u);
  // The polling above may have asked for several reports, so the counts are compared with each
  // other and not with a fixed number.
  EXPECT_EQ(ams.count("GET", "/api/peers/192.0.2.10/received"), reports);
  EXPECT_EQ(ams.count("GET", "/api/peers/192.0.2.99/received"), reports);
  EXPECT_EQ(fra.count("GET", "/api/peers/192.0.2.20/received"), fra.count("GET", "/api/peers"));
  for (const auto& r : ams.requests()) {
    EXPECT_EQ(r.target.find("1.2.3.4"), std::string::npos) << r.target;
    if (r.method == "GET") {
      EXPECT_EQ(r.header("X-Edge-Secret"), "edge-secret") << r.target;
    }
  }

  // Another AS: the silent edge is in every report.
  auto other = central_.call("GET", "/api/asn/64999");
  ASSERT_EQ(other.status, 200);
  ASSERT_EQ(other.body["sessions"].size(), 3u) << other.body.dump(2);
  EXPECT_EQ(other.body["sessions"][0].value("neighbor_ip", ""), "192.0.2.51");
  EXPECT_EQ(other.body["sessions"][0].value("customer_id", ""), "cust-c");
  EXPECT_EQ(other.body["sessions"][1].value("state", ""), "edge_unreachable");
  EXPECT_EQ(other.body["sessions"][2].value("state", ""), "not_provisioned");
}

}  // namespace
}  // namespace cvbgp::test
