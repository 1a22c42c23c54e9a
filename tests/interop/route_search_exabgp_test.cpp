// Route listings, searches and the looking glass of the daemon started as a
// process in central mode, over the tables three ExaBGP edges fill through
// real iBGP sessions.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test::interop_route_search_exabgp {
namespace {

// The daemon and the three edges share this AS, which makes the sessions iBGP. No AS is prepended
// on the way, so the listings are expected to show the AS paths exactly as configured in SetUp.
constexpr std::uint32_t kAs = 65550;
// The three edges, each an ExaBGP on an address of its own: .2, .3 and .4 of
// the case's block, the daemon on .1.
struct EdgePeer {
  const char* short_name;
  const char* name;
};
// The order matters: index i fixes the edge's address (.2 + i), and SetUp gives the extra routes
// to index 0, whose address is also kept as houston. The looking glass is expected to combine both
// strings, as in "HOU (Houston)".
constexpr EdgePeer kEdges[] = {
    {"HOU", "Houston"},
    {"AMS", "Amsterdam"},
    {"FRA", "Frankfurt"},
};

class RouteSearchExaBgp : public ::testing::Test {
 protected:
  std::string edge_address(std::size_t i) const { return loop.address(static_cast<int>(2 + i)); }

  // The edges are registered through the API before their ExaBGP processes start. The sessions are
  // then awaited before the routes, so a failure shows which stage was not reached.
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::exabgp), "ExaBGP");
    central.start(dir, {.asn = kAs, .router_id = us, .bgp_port = bgp_port});
    // A fatal assertion inside a called function returns from that function only. This check ends
    // SetUp as well when the daemon did not start.
    ASSERT_FALSE(HasFatalFailure());

    for (std::size_t i = 0; i < std::size(kEdges); ++i) {
      const auto& e = kEdges[i];
      auto created = call("POST", "/api/edges",
                          base::Json{{"name", e.name}, {"short_name", e.short_name}, {"peer_ip", edge_address(i)}});
      ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
    }
    for (std::size_t i = 0; i < std::size(kEdges); ++i) {
      peers::DaemonConfig config;
      config.address = edge_address(i);
      // ExaBGP listens on its own address only: the three share a port.
      config.port = loop.port(1);
      config.asn = kAs;
      config.neighbors.push_back({.address = us, .port = bgp_port, .asn = kAs});
      // Every edge sends the shared prefix; the first one the rest.
      config.routes.push_back({.prefix = "10.125.0.0/24"});
      if (i == 0) {
        // The expected row lists the parenthesised group flat after the sequence, giving 64500,
        // 64501, 64502, 64503. The large community is set only so that the listing test can show
        // it is left out.
        config.routes.push_back({.prefix = "10.125.1.0/24",
                                 .communities = {"65000:100", "65535:65281"},
                                 .large_communities = {"65550:0:7"},
                                 .med = 5,
                                 .as_path = "64500 64501 ( 64502 64503 )"});
        config.routes.push_back({.prefix = "2001:db8:125::/48", .as_path = "64510"});
        // Carries our router id as its originator: our import drops it.
        config.routes.push_back({.prefix = "10.125.66.0/24", .originator_id = us, .as_path = "64520"});
      }
      edges.push_back(peers::start(peers::Kind::exabgp, config));
    }
    for (auto& e : edges) ASSERT_TRUE(e->wait_established(us, 30s)) << dump();
    // Four IPv4 paths in the global table: the shared prefix from all three
    // edges and 10.125.1.0/24 (the rejected one left out).
    ASSERT_TRUE(peers::wait_until([&] { return call("GET", "/api/routes").body.value("count", 0) == 4; }, 20s))
        << call("GET", "/api/routes").body.dump() << dump();
  }

  // GoogleTest runs this even when SetUp ended early, so edges may hold fewer than three daemons,
  // or none.
  void TearDown() override {
    edges.clear();
    central.stop();
  }

  ApiAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    return central.call(method, target, body);
  }

  // The operands streamed into an assertion are evaluated only when it fails, so passing checks
  // never collect the logs. Edges not yet started are simply absent from the text.
  std::string dump() {
    std::string out = "\n--- daemon:\n" + central.err();
    for (auto& e : edges) out += "\n--- exabgp:\n" + e->log();
    return out;
  }

  // Must stay the first member: us, houston and bgp_port are initialised from it, houston through
  // edge_address(). Destruction runs in reverse order, so dir outlives the daemon that was started
  // in it.
  CaseLoopback loop{LoopbackNet::kInteropRouteSearchExabgp};
  const std::string us = loop.address(1), houston = edge_address(0);
  const std::uint16_t bgp_port = loop.port(0);
  TempDir dir;
  SignedInCentral central;
  std::vector<std::unique_ptr<peers::PeerDaemon>> edges;
};

// What 10.125.1.0/24 from `edge` looks like wherever it is listed; `age` is
// checked apart.
base::Json route_search_first_route(const std::string& edge, bool global) {
  // With global false the row is the one expected from a single neighbour's table, where peer_ip
  // and origin are empty. peer_asn is 0 in both forms.
  return base::Json{{"prefix", "10.125.1.0/24"},
                    {"next_hop", edge},
                    {"peer_ip", global ? edge : ""},
                    {"peer_asn", 0},
                    {"as_path", {64500, 64501, 64502, 64503}},
                    {"origin", global ? "igp" : ""},
                    {"local_pref", 100},
                    {"med", 5},
                    {"communities", {"65000:100", "65535:65281"}},
                    {"best", true}};
}

// The row without its age, which only global listings fill.
base::Json route_search_without_age(base::Json row, std::int64_t* age) {
  *age = row.value("age", std::int64_t{-1});
  // The row was taken by value, so the listing keeps its age for failure messages. A missing age
  // has become -1, which fails both the time window and the check for 0.
  row.erase("age");
  return row;
}

TEST_F(RouteSearchExaBgp, ListingsRenderWhatThePeersSent) {
  // Taken after SetUp, when the routes have already arrived. The age is compared with it as
  // seconds since the epoch, not as a duration, so the window must also reach back: for 1000000 it
  // accepts 999881 to 1000120.
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  std::int64_t age = 0;

  auto listed = call("GET", "/api/routes");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["family"], "ipv4");
  const auto& rows = listed.body["routes"];
  // Fatal, because the checks below index up to rows[3].
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  // The shared prefix first: one path per session, the best first.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["prefix"], "10.125.0.0/24") << rows.dump();
  EXPECT_EQ(rows[0]["best"], true);
  EXPECT_EQ(rows[1]["best"], false);
  EXPECT_EQ(route_search_without_age(rows[3], &age), route_search_first_route(houston, true)) << rows[3].dump();
  EXPECT_GT(age, started - 120);
  EXPECT_LE(age, started + 120);
  // Searches the whole serialised answer, so the value would be caught under any key.
  EXPECT_EQ(listed.body.dump().find("65550:0:7"), std::string::npos) << "large communities are not shown";

  auto searched = call("GET", "/api/routes/search?prefix=10.125.1.0/24");
  ASSERT_EQ(searched.status, 200);
  ASSERT_EQ(searched.body["count"], 1) << searched.body.dump();
  EXPECT_EQ(route_search_without_age(searched.body["routes"][0], &age), route_search_first_route(houston, true));

  auto peer = call("GET", "/api/peers/" + houston + "/routes/search?prefix=10.125.1.0/24");
  ASSERT_EQ(peer.status, 200);
  ASSERT_EQ(peer.body["count"], 1) << peer.body.dump();
  // The same path read from the neighbour's table: peer_ip and origin are empty and, as checked
  // next, the age is 0.
  EXPECT_EQ(route_search_without_age(peer.body["routes"][0], &age), route_search_first_route(houston, false));
  EXPECT_EQ(age, 0);

  auto v6 = call("GET", "/api/routes?family=ipv6");
  ASSERT_EQ(v6.body["count"], 1) << v6.body.dump();
  EXPECT_EQ(v6.body["routes"][0]["prefix"], "2001:db8:125::/48");
  EXPECT_EQ(v6.body["routes"][0]["next_hop"], "2001:db8:ffff::1");

  auto counts = call("GET", "/api/peers/" + houston + "/routes/count");
  EXPECT_EQ(counts.body, base::Json({{"peer_ip", houston}, {"ipv4_count", 3}, {"ipv6_count", 1}, {"total", 4}}));
}

TEST_F(RouteSearchExaBgp, LimitAndFamilyOfTheGlobalListing) {
  struct Case {
    const char* query;
    const char* family;
    int count;
  };
  const Case cases[] = {
      {"?limit=abc", "ipv4", 0}, {"?limit=0", "ipv4", 0},  {"?limit=-5", "ipv4", 0},
      {"?family=IPV6", "IPV6", 4}, {"?limit=1", "ipv4", 3}, {"?limit=4", "ipv4", 4},
  };
  for (const auto& c : cases) {
    auto a = call("GET", std::string("/api/routes") + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.body["family"], c.family) << c.query;
    EXPECT_EQ(a.body["count"], c.count) << c.query << a.body.dump();
    if (c.count == 0) {
      // An empty listing carries null here, not an empty array, so clients have to accept both
      // null and an array.
      EXPECT_TRUE(a.body["routes"].is_null()) << c.query;
    }
  }
  auto one = call("GET", "/api/routes/search?prefix=10.125.0.0/24");
  EXPECT_EQ(one.body["count"], 3);
}

TEST_F(RouteSearchExaBgp, LookingGlassLabelsEdgeRows) {
  auto shared = call("GET", "/api/looking-glass?prefix=10.125.0.0/24");
  ASSERT_EQ(shared.status, 200);
  // The global table holds it from all three edges: one row each, none added.
  ASSERT_EQ(shared.body["route_count"], 3) << shared.body.dump();
  int best = 0;
  std::vector<std::string> labels;
  for (const auto& row : shared.body["routes"]) {
    best += row["best"].get<bool>() ? 1 : 0;
    // A row without a label adds an empty string, which makes the comparison below fail.
    labels.push_back(row.value("source_edge", ""));
  }
  EXPECT_EQ(best, 1);
  // Sorted because the order of the three rows is not part of what is checked.
  std::ranges::sort(labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"AMS (Amsterdam)", "FRA (Frankfurt)", "HOU (Houston)"}));

  // Rejected on import: only the edge's received table has it.
  auto rejected = call("GET", "/api/looking-glass?prefix=10.125.66.0/24");
  ASSERT_EQ(rejected.status, 200);
  ASSERT_EQ(rejected.body["route_count"], 1) << rejected.body.dump();
  const auto& row = rejected.body["routes"][0];
  // A path dropped on import cannot be best, yet it is still shown with its edge's label and AS
  // path.
  EXPECT_EQ(row["best"], false);
  EXPECT_EQ(row["source_edge"], "HOU (Houston)");
  EXPECT_EQ(row["peer_ip"], houston);
  EXPECT_EQ(row["as_path"], base::Json::array({64520}));
  EXPECT_EQ(rejected.body["rpki"], "not-found") << "the validator holds no ROA";
  auto peer = call("GET", "/api/peers/" + houston + "/routes/search?prefix=10.125.66.0/24");
  EXPECT_EQ(peer.body["count"], 1) << "the neighbour's table is what it sent";

  // Text that does not parse as a prefix must give the same 400 answer from both endpoints, unlike
  // a bad limit, which is answered with 200.
  for (const char* target : {"/api/looking-glass?prefix=foo", "/api/routes/search?prefix=foo"}) {
    auto foo = call("GET", target);
    EXPECT_EQ(foo.status, 400) << target;
    EXPECT_EQ(foo.body, base::Json({{"error", "invalid prefix"}})) << target;
  }
}

}  // namespace
}  // namespace cvbgp::test::interop_route_search_exabgp
