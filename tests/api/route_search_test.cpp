// Route counts, searches, the global table and the looking glass through
// the running admin API over the in-memory speaker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/bgp_ops/prefix_text.hpp"
#include "api/server.hpp"
#include "base/json.hpp"
#include "bgp/server.hpp"
#include "http/client.hpp"
#include "policy/rpki_validator.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// The parse result is used unchecked, so pass valid address literals only.
base::IpAddress rs_ip(const char* text) { return *base::IpAddress::parse(text); }

// Each path gets the same learned time, 1700000000, which the global listings return as the age.
// The source is the address of the session the path came from; empty means none is recorded.
speaker::Path rs_path(speaker::Attributes a, bool best = false, std::string source = "", bool filtered = false) {
  return speaker::Path{.attributes = std::make_shared<const speaker::Attributes>(std::move(a)),
                       .best = best,
                       .filtered = filtered,
                       .source = std::move(source),
                       .learned = base::Time(std::chrono::seconds(1700000000))};
}

speaker::Destination rs_destination(std::string prefix, std::vector<speaker::Path> paths) {
  // The key is parsed before the text is moved into the destination. The result is not checked, so
  // the prefix must be valid.
  auto parsed = base::Prefix::parse(prefix);
  return speaker::Destination{
      .nlri = speaker::PrefixKey::from(*parsed), .prefix = std::move(prefix), .paths = std::move(paths)};
}

// A plain path with a next hop and nothing else.
speaker::Path rs_plain(const char* next_hop, bool best = true, std::string source = "") {
  return rs_path({.next_hop = rs_ip(next_hop)}, best, std::move(source));
}

// A search that finds nothing may answer null instead of a list, which gives an empty result here.
std::vector<std::string> rs_prefixes(const base::Json& routes) {
  std::vector<std::string> out;
  if (routes.is_array())
    for (const auto& r : routes) out.push_back(r.value("prefix", ""));
  return out;
}

// Runs the admin server over the in-memory speaker, so a test fills the speaker's tables directly
// and reads the outcome over HTTP.
class RouteSearch : public ::testing::Test {
 protected:
  RouteSearch() : admin(dir.path()) {
    // Starts from guards that refuse everything and opens just the API guard, to requests carrying
    // the test header that get() sends.
    Guards g = Guards::refuse_all();
    g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      if (req.header("X-Test-Admin") != "yes") co_return http::error(http::Status::unauthorized, "authorization required");
      co_return co_await next();
    };
    admin.server().set_guards(std::move(g));
  }

  struct Answer {
    int status = 0;
    base::Json body;
  };

  // A failed request is recorded and gives status 0, which no later status check accepts. Parsing
  // does not throw: a body that is not JSON becomes a discarded value and fails the comparison in
  // the test instead.
  Answer get(std::string_view target) {
    auto r = test::http_request(admin.port(), "GET", target, {{"X-Test-Admin", "yes"}});
    EXPECT_TRUE(r) << target;
    if (!r) return {};
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  void add_fake_peer(const char* address) {
    ASSERT_TRUE(admin.speaker().add_peer(ctx, speaker::PeerSettings{.address = address, .peer_as = 64500}));
  }

  // Looks through the calls the speaker has recorded so far, so a test can show that a request was
  // answered without reading a table.
  bool speaker_listed() {
    for (const auto& c : admin.speaker().calls())
      if (c.starts_with("list_path")) return true;
    return false;
  }

  // The looking glass ties routes to an edge through peer_ip, so it must equal the source of the
  // paths meant to belong to that edge.
  void add_edge(const char* short_name, const char* name, const char* peer_ip) {
    bgp::Edge edge{.id = std::string("edge-") + short_name, .name = name, .short_name = short_name, .peer_ip = peer_ip,
                   .asn = 65000, .is_enabled = true};
    auto r = admin.bgp().add_edge(ctx, edge);
    ASSERT_TRUE(r) << r.error().message();
  }

  base::Context ctx = base::Context::background();
  // Must stay ahead of the admin server, which is constructed from its path.
  test::ScratchDir dir;
  test::RunningAdminServer admin;
};

TEST(RoutePrefixText, NormalisesAndPicksFamilyAndLookup) {
  struct Case {
    const char* given;
    const char* normalized;
    bool valid;
    speaker::Family family;
    speaker::LookupType type;
  };
  using enum speaker::LookupType;
  // Text without a slash gets a host length, /128 for the IPv6 address and /32 otherwise, even for
  // words such as foo, which then fail as a prefix. A full host length, /32 in IPv4 or /128 in
  // IPv6, looks up covering routes; the shorter ones look for more specific routes. Invalid rows
  // leave family and type unset.
  const Case cases[] = {
      {" 192.0.2.1 ", "192.0.2.1/32", true, speaker::kIpv4Unicast, covering},
      {"\t2001:db8::1\n", "2001:db8::1/128", true, speaker::kIpv6Unicast, covering},
      // An IPv6 /32 is an allocation, not a host: look inside it.
      {"2001:db8::/32", "2001:db8::/32", true, speaker::kIpv6Unicast, more_specific},
      {"10.0.0.0/8", "10.0.0.0/8", true, speaker::kIpv4Unicast, more_specific},
      {"2001:db8::/48", "2001:db8::/48", true, speaker::kIpv6Unicast, more_specific},
      {"foo", "foo/32", false},
      {"hello world", "hello world/32", false},
      {"10.0.0.0/", "10.0.0.0/", false},
      {"10.0.0.0/33", "10.0.0.0/33", false},
      {"2001:db8::/129", "2001:db8::/129", false},
  };
  for (const auto& c : cases) {
    const auto n = bgp_ops::normalize_prefix(c.given);
    EXPECT_EQ(n, c.normalized) << c.given;
    const auto q = bgp_ops::query_prefix(n);
    ASSERT_EQ(q.has_value(), c.valid) << c.given;
    // Invalid rows stop here, before the fields they do not fill in are compared.
    if (!q) continue;
    EXPECT_EQ(q->text, c.normalized) << c.given;
    EXPECT_EQ(q->family, c.family) << c.given;
    EXPECT_EQ(q->lookup, c.type) << c.given;
  }
  // Blank input stays empty instead of turning into "/32", so a caller can tell a missing prefix
  // from an invalid one.
  EXPECT_EQ(bgp_ops::normalize_prefix(""), "");
  EXPECT_EQ(bgp_ops::normalize_prefix(" \t "), "");
}

// The peer search and the looking glass look up in the family and with the
// kind the text gives; the global search always looks inside.
TEST_F(RouteSearch, LookupsFindWhatTheirKindSelects) {
  add_fake_peer("192.0.2.1");
  // Each table mixes routes that cover the queried host with routes that do not, so a lookup of
  // the wrong kind returns a different list.
  admin.speaker().set_adj_in("192.0.2.1", speaker::kIpv4Unicast,
                             {rs_destination("0.0.0.0/0", {rs_plain("192.0.2.1")}),
                              rs_destination("10.0.0.0/8", {rs_plain("192.0.2.1")}),
                              rs_destination("10.1.0.0/16", {rs_plain("192.0.2.1")}),
                              rs_destination("192.0.2.0/24", {rs_plain("192.0.2.1")}),
                              rs_destination("192.0.2.1/32", {rs_plain("192.0.2.1")})});
  admin.speaker().set_adj_in("192.0.2.1", speaker::kIpv6Unicast,
                             {rs_destination("::/0", {rs_plain("192.0.2.1")}),
                              rs_destination("2001:db8::/32", {rs_plain("192.0.2.1")}),
                              rs_destination("2001:db8:1::/48", {rs_plain("192.0.2.1")}),
                              rs_destination("2001:db8::1/128", {rs_plain("192.0.2.1")})});
  struct Case {
    const char* query;
    const char* prefix;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"%20192.0.2.1%20", "192.0.2.1/32", {"0.0.0.0/0", "192.0.2.0/24", "192.0.2.1/32"}},
      {"2001:db8::1", "2001:db8::1/128", {"::/0", "2001:db8::/32", "2001:db8::1/128"}},
      {"2001:db8::/32", "2001:db8::/32", {"2001:db8::/32", "2001:db8:1::/48", "2001:db8::1/128"}},
      {"10.0.0.0/8", "10.0.0.0/8", {"10.0.0.0/8", "10.1.0.0/16"}},
  };
  for (const auto& c : cases) {
    auto a = get(std::string("/api/peers/192.0.2.1/routes/search?prefix=") + c.query);
    ASSERT_EQ(a.status, 200) << c.query << a.body.dump();
    EXPECT_EQ(a.body["prefix"], c.prefix);
    EXPECT_EQ(a.body["peer_ip"], "192.0.2.1");
    EXPECT_EQ(rs_prefixes(a.body["routes"]), c.found) << c.query;
    EXPECT_EQ(a.body["count"], c.found.size()) << c.query;
  }

  admin.speaker().set_global(speaker::kIpv4Unicast,
                             {rs_destination("192.0.2.0/24", {rs_plain("192.0.2.1")}),
                              rs_destination("192.0.2.1/32", {rs_plain("192.0.2.1")})});
  // The same query gives different answers on the same table: the global search looks inside the
  // /32 and finds only that route, while the looking glass also returns the /24 around it.
  auto global = get("/api/routes/search?prefix=192.0.2.1");
  ASSERT_EQ(global.status, 200);
  EXPECT_EQ(global.body["prefix"], "192.0.2.1/32");
  EXPECT_EQ(rs_prefixes(global.body["routes"]), std::vector<std::string>{"192.0.2.1/32"});
  auto lg = get("/api/looking-glass?prefix=192.0.2.1");
  EXPECT_EQ(rs_prefixes(lg.body["routes"]), (std::vector<std::string>{"192.0.2.0/24", "192.0.2.1/32"}))
      << "the looking glass looks for covering routes";
}

TEST_F(RouteSearch, RendersEveryListingAsItsTableSays) {
  add_fake_peer("192.0.2.1");
  // next_hop is left unset so that the rendered value must come from mp_next_hop. The AS path has
  // a sequence followed by a set, which the output flattens into one list of four numbers.
  speaker::Attributes full{
      .origin = speaker::Origin::egp,
      .med = 7,
      .local_pref = 150,
      .as_path = speaker::AsPath{{speaker::AsSegment{speaker::AsSegmentType::sequence, {64500, 64501}},
                                  speaker::AsSegment{speaker::AsSegmentType::set, {64502, 64503}}}},
      .mp_next_hop = rs_ip("2001:db8::9"),
      .communities = {speaker::make_community(65000, 100), speaker::kNoExport},
      .large_communities = {{65000, 0, 1}},
  };
  admin.speaker().set_adj_in("192.0.2.1", speaker::kIpv4Unicast,
                             {rs_destination("198.51.100.0/24", {rs_path(full, true)}),
                              rs_destination("203.0.113.0/24", {rs_path({}, false)})});
  admin.speaker().set_global(speaker::kIpv4Unicast, {rs_destination("198.51.100.0/24", {rs_path(full, true, "192.0.2.1")}),
                                                     rs_destination("203.0.113.0/24", {rs_path({}, true)})});
  // The second community is no-export in its numeric form: 65535:65281. The large community has no
  // field in this output, and peer_asn is 0 although the peer was added with AS 64500.
  const base::Json full_json{{"prefix", "198.51.100.0/24"},
                             {"next_hop", "2001:db8::9"},
                             {"peer_ip", "192.0.2.1"},
                             {"peer_asn", 0},
                             {"as_path", {64500, 64501, 64502, 64503}},
                             {"origin", "egp"},
                             {"local_pref", 150},
                             {"med", 7},
                             {"communities", {"65000:100", "65535:65281"}},
                             {"age", 1700000000},
                             {"best", true}};
  // Absent attributes turn into empty text or 0, but an absent AS path and absent communities are
  // null, not empty lists.
  const base::Json bare_json{{"prefix", "203.0.113.0/24"}, {"next_hop", ""}, {"peer_ip", ""},   {"peer_asn", 0},
                             {"as_path", nullptr},         {"origin", ""},   {"local_pref", 0}, {"med", 0},
                             {"communities", nullptr},     {"age", 0},       {"best", true}};

  auto listed = get("/api/routes");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["family"], "ipv4");
  // The learned time belongs to the path and not to its attributes, so even a path without
  // attributes has an age in the global listing.
  base::Json bare_global = bare_json;
  bare_global["age"] = 1700000000;
  EXPECT_EQ(listed.body["routes"], base::Json::array({full_json, bare_global}));

  // The peer search: no origin, peer_ip or age.
  auto searched = get("/api/peers/192.0.2.1/routes/search?prefix=0.0.0.0/0");
  ASSERT_EQ(searched.status, 200);
  // The peer search leaves origin empty and age 0 even though the stored path has an egp origin
  // and a learned time.
  base::Json full_peer = full_json;
  full_peer["origin"] = "";
  full_peer["peer_ip"] = "";
  full_peer["age"] = 0;
  base::Json bare_peer = bare_json;
  // The best flag comes from the peer's own table, where this path was not marked best, unlike its
  // twin in the global table.
  bare_peer["best"] = false;
  EXPECT_EQ(searched.body["routes"], base::Json::array({full_peer, bare_peer}));
}

TEST_F(RouteSearch, BlankOrInvalidPrefixIsRefusedBeforeTheSpeakerIsAsked) {
  struct Case {
    const char* target;
    const char* error;
  };
  // A blank prefix and a malformed one get different errors, and the peer search words the first
  // one differently from the other two endpoints. %20 and %09 decode to a space and a tab, so they
  // count as blank.
  const Case cases[] = {
      {"/api/peers/192.0.2.1/routes/search", "prefix query parameter required"},
      {"/api/peers/192.0.2.1/routes/search?prefix=%20%20", "prefix query parameter required"},
      {"/api/routes/search?prefix=", "prefix parameter required"},
      {"/api/routes/search", "prefix parameter required"},
      {"/api/looking-glass?prefix=%09", "prefix parameter required"},
      {"/api/looking-glass", "prefix parameter required"},
      {"/api/looking-glass?prefix=hello%20world", "invalid prefix"},
      {"/api/looking-glass?prefix=10.0.0.0/33", "invalid prefix"},
      {"/api/routes/search?prefix=foo", "invalid prefix"},
      {"/api/peers/192.0.2.1/routes/search?prefix=2001:db8::/129", "invalid prefix"},
  };
  for (const auto& c : cases) {
    auto a = get(c.target);
    EXPECT_EQ(a.status, 400) << c.target;
    EXPECT_EQ(a.body, base::Json({{"error", c.error}})) << c.target;
  }
  // Checked once after the loop, so a table read by any of the requests above would show up here.
  EXPECT_FALSE(speaker_listed());
}

TEST_F(RouteSearch, CountsComeFromUnicastCounters) {
  add_fake_peer("192.0.2.1");
  // Received and accepted differ on purpose: the IPv4 count must be 10 and not 8. The flow
  // specification counter must stay out of the total, which is 10 + 2 = 12.
  admin.speaker().set_counters("192.0.2.1", speaker::kIpv4Unicast, {.received = 10, .accepted = 8});
  admin.speaker().set_counters("192.0.2.1", speaker::kIpv6Unicast, {.received = 2, .accepted = 2});
  admin.speaker().set_counters("192.0.2.1", speaker::kIpv4FlowSpec, {.received = 5, .accepted = 5});
  auto a = get("/api/peers/192.0.2.1/routes/count");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, base::Json({{"peer_ip", "192.0.2.1"}, {"ipv4_count", 10}, {"ipv6_count", 2}, {"total", 12}}));
  EXPECT_FALSE(speaker_listed()) << "a count lists no route";

  // A peer the speaker does not know is not an error: the count answers 200 with zeros, and the
  // search answers 200 with count 0 and null routes.
  auto unknown = get("/api/peers/198.51.100.7/routes/count");
  ASSERT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body,
            base::Json({{"peer_ip", "198.51.100.7"}, {"ipv4_count", 0}, {"ipv6_count", 0}, {"total", 0}}));
  auto search = get("/api/peers/198.51.100.7/routes/search?prefix=0.0.0.0/0");
  ASSERT_EQ(search.status, 200);
  EXPECT_EQ(search.body["count"], 0);
  EXPECT_TRUE(search.body["routes"].is_null());
}

TEST_F(RouteSearch, PeerSearchStopsAtTwoHundredAndKeepsRejectedPaths) {
  add_fake_peer("192.0.2.1");
  std::vector<speaker::Destination> table;
  for (int i = 0; i < 500; ++i)
    table.push_back(rs_destination(fmt::format("10.{}.{}.0/24", i / 256, i % 256),
                                   {rs_path({.next_hop = rs_ip("192.0.2.1")}, false, "192.0.2.1", i == 0)}));
  admin.speaker().set_adj_in("192.0.2.1", speaker::kIpv4Unicast, std::move(table));
  auto a = get("/api/peers/192.0.2.1/routes/search?prefix=10.0.0.0/8");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["count"], 200);
  ASSERT_EQ(a.body["routes"].size(), 200u);
  EXPECT_EQ(a.body["routes"][0]["prefix"], "10.0.0.0/24") << "a path import policy rejected is still shown";
  // The rejected path is shown without being marked as such, so a client cannot tell it from the
  // others by this key.
  EXPECT_FALSE(a.body["routes"][0].contains("filtered"));
}

// The limit counts paths but is checked between prefixes, so the paths of one prefix are never
// split.
TEST_F(RouteSearch, GlobalListingLimitAndFamily) {
  // One prefix from three sessions, then more.
  admin.speaker().set_global(speaker::kIpv4Unicast,
                             {rs_destination("10.0.0.0/24", {rs_plain("192.0.2.1", true, "192.0.2.1"),
                                                             rs_plain("192.0.2.2", false, "192.0.2.2"),
                                                             rs_plain("192.0.2.3", false, "192.0.2.3")}),
                              rs_destination("10.0.1.0/24", {rs_plain("192.0.2.1", true, "192.0.2.1")})});
  admin.speaker().set_global(speaker::kIpv6Unicast,
                             {rs_destination("2001:db8::/32", {rs_plain("192.0.2.1", true, "192.0.2.1")})});
  struct Case {
    const char* query;
    std::string family;
    int count;
  };
  // With limit 1 the first prefix still gives its three paths and then the listing stops; limit 3
  // is reached at the same point, and limit 4 lets the next prefix in. A limit that is zero,
  // negative or not fully numeric gives no rows. The family matches in lower case only: IPV6 is
  // echoed back, but the four IPv4 rows are returned.
  const Case cases[] = {
      {"", "ipv4", 4},
      {"?limit=abc", "ipv4", 0},
      {"?limit=0", "ipv4", 0},
      {"?limit=-5", "ipv4", 0},
      {"?limit=1", "ipv4", 3},
      {"?limit=3", "ipv4", 3},
      {"?limit=4", "ipv4", 4},
      {"?limit=2x", "ipv4", 0},
      {"?family=IPV6", "IPV6", 4},
      {"?family=ipv6", "ipv6", 1},
  };
  for (const auto& c : cases) {
    auto a = get(std::string("/api/routes") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.body["family"], c.family) << c.query;
    EXPECT_EQ(a.body["count"], c.count) << c.query;
    // An empty listing has null routes, so its size is checked only when rows are expected.
    if (c.count == 0)
      EXPECT_TRUE(a.body["routes"].is_null()) << c.query;
    else
      EXPECT_EQ(a.body["routes"].size(), static_cast<std::size_t>(c.count)) << c.query;
  }
}

TEST_F(RouteSearch, SpeakerErrorsAnswer500OnlyForTheGlobalTable) {
  // The speaker's error text must reach the client unchanged in the 500 body of the two global
  // endpoints.
  admin.speaker().fail("list_path", "table busy", -1);
  for (auto target : {"/api/routes", "/api/routes/search?prefix=10.0.0.0/8"}) {
    auto a = get(target);
    EXPECT_EQ(a.status, 500) << target;
    EXPECT_EQ(a.body, base::Json({{"error", "table busy"}})) << target;
  }
  // With an edge present the looking glass has an edge table to ask besides the global one, and it
  // still answers 200 when the speaker fails. Its empty result is an empty list, unlike the null
  // of the listing and the searches.
  add_edge("HOU", "Houston", "192.0.2.10");
  auto lg = get("/api/looking-glass?prefix=10.0.0.0/8");
  EXPECT_EQ(lg.status, 200);
  EXPECT_EQ(
      lg.body,
      base::Json({{"prefix", "10.0.0.0/8"}, {"routes", base::Json::array()}, {"rpki", nullptr}, {"route_count", 0}}));
}

// A known peer is not enough for a label: without a configured edge the row has no source_edge key
// at all, and the truncated key is likewise left out rather than sent as false.
TEST_F(RouteSearch, LookingGlassWithoutEdgesShowsTheGlobalTableOnly) {
  add_fake_peer("192.0.2.1");
  admin.speaker().set_global(speaker::kIpv4Unicast,
                             {rs_destination("10.0.0.0/24", {rs_plain("192.0.2.1", true, "192.0.2.1")})});
  auto a = get("/api/looking-glass?prefix=10.0.0.0/8");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.body["route_count"], 1);
  EXPECT_FALSE(a.body["routes"][0].contains("source_edge"));
  EXPECT_FALSE(a.body.contains("truncated"));
  EXPECT_TRUE(a.body["rpki"].is_null()) << "no validator";
}

TEST_F(RouteSearch, LookingGlassAddsEdgeRoutesOnceAndLabelsThem) {
  // The edges are added in the reverse of their short-name order, so the row order checked below
  // cannot come from insertion order.
  add_edge("HOU", "Houston", "192.0.2.10");
  add_edge("AMS", "Amsterdam", "192.0.2.20");
  // The path starts with the AS number the edges are added with, and the varying last number tells
  // the routes apart.
  auto with_path = [](std::uint32_t origin) {
    return speaker::Attributes{
        .as_path = speaker::AsPath{{speaker::AsSegment{speaker::AsSegmentType::sequence, {65000, origin}}}},
        .next_hop = rs_ip("192.0.2.10")};
  };
  // The global table holds 10.0.0.0/24 from HOU, as second best.
  admin.speaker().set_global(
      speaker::kIpv4Unicast,
      {rs_destination("10.0.0.0/24", {rs_plain("198.51.100.1", true, "198.51.100.1"),
                                      rs_path(with_path(64500), false, "192.0.2.10")})});
  // HOU sent it too, and 10.0.1.0/24, which import policy rejected; AMS
  // sent 10.0.0.0/24 as well.
  admin.speaker().set_adj_in("192.0.2.10", speaker::kIpv4Unicast,
                             {rs_destination("10.0.0.0/24", {rs_path(with_path(64500), true, "192.0.2.10")}),
                              rs_destination("10.0.1.0/24", {rs_path(with_path(64501), false, "192.0.2.10", true)})});
  admin.speaker().set_adj_in("192.0.2.20", speaker::kIpv4Unicast,
                             {rs_destination("10.0.0.0/24", {rs_path(with_path(64502), true, "192.0.2.20")})});
  auto a = get("/api/looking-glass?prefix=10.0.0.0/16");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const auto& rows = a.body["routes"];
  // Must stop the test on a mismatch, because the loop below indexes the rows by position.
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  struct Row {
    const char* prefix;
    const char* peer_ip;
    bool best;
    const char* label;  // "" for none
  };
  // The global table first, then the edges by short name: AMS before HOU.
  const Row want[] = {
      {"10.0.0.0/24", "198.51.100.1", true, ""},
      {"10.0.0.0/24", "192.0.2.10", false, "HOU (Houston)"},
      {"10.0.0.0/24", "192.0.2.20", false, "AMS (Amsterdam)"},
      {"10.0.1.0/24", "192.0.2.10", false, "HOU (Houston)"},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(rows[i]["prefix"], want[i].prefix) << i;
    EXPECT_EQ(rows[i]["peer_ip"], want[i].peer_ip) << i;
    EXPECT_EQ(rows[i]["best"], want[i].best) << i;
    // A missing label and an empty one read the same here, which lets the first row expect no
    // label.
    EXPECT_EQ(rows[i].value("source_edge", ""), want[i].label) << i;
    // The first two rows come from the global table and carry the learned time; the two added from
    // the edge tables have 0.
    EXPECT_EQ(rows[i]["age"], i == 0 || i == 1 ? 1700000000 : 0) << "edge rows carry no age";
  }
  EXPECT_EQ(a.body["route_count"], 4);
  EXPECT_FALSE(a.body.contains("truncated"));
}

TEST_F(RouteSearch, LookingGlassStopsAddingEdgeRowsAtAThousand) {
  add_edge("HOU", "Houston", "192.0.2.10");
  std::vector<speaker::Destination> table;
  for (int i = 0; i < 5000; ++i)
    table.push_back(rs_destination(fmt::format("10.{}.{}.0/24", i / 256, i % 256),
                                   {rs_plain("192.0.2.10", true, "192.0.2.10")}));
  admin.speaker().set_adj_in("192.0.2.10", speaker::kIpv4Unicast, std::move(table));
  admin.speaker().set_global(speaker::kIpv4Unicast,
                             {rs_destination("10.0.0.0/24", {rs_plain("192.0.2.10", true, "192.0.2.10")})});
  auto a = get("/api/looking-glass?prefix=0.0.0.0/0");
  ASSERT_EQ(a.status, 200);
  // The limit includes the global row: one global row and 999 from the edge make 1000.
  EXPECT_EQ(a.body["route_count"], 1000);
  EXPECT_EQ(a.body["routes"].size(), 1000u);
  EXPECT_EQ(a.body["truncated"], true);
  EXPECT_EQ(a.body["routes"][0]["best"], true) << "the global row stays first";
  EXPECT_EQ(a.body["routes"][1]["prefix"], "10.0.1.0/24");
}

class LookingGlassRpki : public RouteSearch {
 protected:
  void SetUp() override {
    stub.on("GET", "/rpki/api/v1/origins",
            {.status = 200,
             .body = R"({"metadata":{"counts":2},"roas":[{"asn":64500,"prefix":"10.0.0.0/16","maxLength":24},)"
                     R"({"asn":64509,"prefix":"10.9.0.0/16","maxLength":16}]})"});
    auto validator = std::make_shared<policy::RPKIValidator>(stub.url("/rpki"), std::make_shared<http::CurlClient>());
    // The ROAs are loaded before the validator is handed to the server, so the first request
    // already has data to judge by. A failed load stops the set-up here instead of surfacing as
    // wrong verdicts.
    auto r = validator->refresh_roas(ctx);
    ASSERT_TRUE(r) << r.error().message();
    admin.server().set_rpki(validator);
  }
  test::HttpStub stub;
};

TEST_F(LookingGlassRpki, VerdictFromTheFirstRouteWithAnAsPath) {
  // An empty list leaves the AS path unset, as on a locally originated route, instead of setting a
  // path without segments.
  auto from = [](std::vector<std::uint32_t> asns) {
    speaker::Attributes a{.next_hop = rs_ip("192.0.2.1")};
    if (!asns.empty())
      a.as_path = speaker::AsPath{{speaker::AsSegment{speaker::AsSegmentType::sequence, std::move(asns)}}};
    return a;
  };
  struct Case {
    const char* query;
    const char* route;  // the one route the table holds
    std::vector<speaker::Path> paths;
    base::Json verdict;
  };
  const Case cases[] = {
      // A local path (no AS path) first: the next one decides.
      {"10.0.1.0/24",
       "10.0.1.0/24",
       {rs_path(from({}), true), rs_path(from({65001, 64500}), false, "192.0.2.1")},
       "valid"},
      {"10.0.1.0/24", "10.0.1.0/24", {rs_path(from({64500, 64999}), true, "192.0.2.1")}, "invalid"},
      // An address inside a valid /24: the route found is judged, not the /32 asked for.
      {"10.0.1.1", "10.0.1.0/24", {rs_path(from({64500}), true, "192.0.2.1")}, "valid"},
      // A /24 beyond the ROA's max length.
      {"10.9.1.0/24", "10.9.1.0/24", {rs_path(from({64509}), true, "192.0.2.1")}, "invalid"},
      {"10.77.0.0/24", "10.77.0.0/24", {rs_path(from({64500}), true, "192.0.2.1")}, "not-found"},
      {"10.0.1.0/24", "10.0.1.0/24", {rs_path(from({}), true)}, nullptr},
  };
  for (const auto& c : cases) {
    // The global table is set anew for each case, so a verdict depends on that case's route alone.
    admin.speaker().set_global(speaker::kIpv4Unicast, {rs_destination(c.route, c.paths)});
    auto a = get(std::string("/api/looking-glass?prefix=") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.body["rpki"], c.verdict) << c.query << " " << a.body.dump();
  }
}

}  // namespace
}  // namespace cvbgp::api
