// Static routes of the central state file, announced by the daemon started
// as a process in central mode, with BIRD as the live session of one edge:
// an active route reaches it with its LOCAL_PREF and large communities, an
// invalid one is logged and skipped, an inactive one is not announced, and
// a session that comes back gets the routes again.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/daemon.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_static_routes_bird {
namespace {

constexpr std::uint32_t kAs = 65550;

// One route to the BIRD edge, one to both edges, one invalid, one inactive;
// the edges' addresses go in for BIRD_IP and QUIET_IP.
const char* const kState = R"({
  "edges": [
    {"id": "e-bird", "name": "BIRD edge", "short_name": "brd", "peer_ip": "BIRD_IP", "asn": 65550,
     "is_enabled": true, "is_rr_client": true},
    {"id": "e-quiet", "name": "Quiet edge", "short_name": "qui", "peer_ip": "QUIET_IP", "asn": 65550,
     "is_enabled": true, "is_rr_client": true}
  ],
  "fabrics": [],
  "static_routes": [
    {"id": "sr-one", "prefix": "10.122.1.0/24", "prefix_type": "ipv4", "description": "to the BIRD edge",
     "edge_ids": ["e-bird"], "communities": ["65550:0:500", "300:7"], "local_pref": 250, "is_active": true},
    {"id": "sr-two", "prefix": "10.122.2.0/24", "prefix_type": "ipv4", "description": "to both edges",
     "edge_ids": ["e-bird", "e-quiet"], "communities": [], "local_pref": 0, "is_active": true},
    {"id": "sr-bad", "prefix": "10.122.3.0/33", "prefix_type": "ipv4", "description": "invalid",
     "edge_ids": ["e-bird"], "communities": [], "local_pref": 0, "is_active": true},
    {"id": "sr-off", "prefix": "10.122.4.0/24", "prefix_type": "ipv4", "description": "inactive",
     "edge_ids": ["e-bird"], "communities": [], "local_pref": 0, "is_active": false}
  ],
  "communities": []
})";

std::string static_routes_state(const std::string& bird, const std::string& quiet) {
  std::string state = kState;
  state.replace(state.find("BIRD_IP"), 7, bird);
  state.replace(state.find("QUIET_IP"), 8, quiet);
  return state;
}

// The daemon on .1 of the case's block (its admin listener too), BIRD on
// .2, an edge that never comes up on .3.
class StaticRoutesBird : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    dir.write("state.json", static_routes_state(bird_ip, quiet_ip));
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "rpki:\n  validator_url: http://{1}:9/vrps.json\n"
        "admin:\n  listen: {1}:{3}\n",
        kAs, ours, our_port, loop.port(2));
    daemon = start_daemon(dir, yaml);
    ASSERT_TRUE(daemon->wait_for_output("Central RR started", kStartWait)) << daemon->err();
  }

  void TearDown() override {
    bird.reset();
    if (!daemon) return;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20s), 0) << daemon->err();
  }

  void start_bird() {
    peers::DaemonConfig config;
    config.address = bird_ip;
    config.port = bird_port;
    config.asn = kAs;
    config.neighbors.push_back({.address = ours, .port = our_port, .asn = kAs, .ipv6 = false});
    bird = peers::start(peers::Kind::bird, config);
  }

  std::vector<peers::ReceivedRoute> routes_after(std::chrono::milliseconds limit, std::size_t count) {
    std::vector<peers::ReceivedRoute> got;
    peers::wait_until([&] { return (got = bird->received_routes()).size() >= count; }, limit);
    std::ranges::sort(got, {}, &peers::ReceivedRoute::prefix);
    return got;
  }

  std::string dump() {
    return "\n--- daemon:\n" + daemon->err() + (bird ? "\n--- bird:\n" + bird->log() : std::string());
  }

  CaseLoopback loop{LoopbackNet::kInteropStaticRoutesBird};
  const std::string ours = loop.address(1), bird_ip = loop.address(2), quiet_ip = loop.address(3);
  const std::uint16_t our_port = loop.port(0), bird_port = loop.port(1);
  TempDir dir;
  std::unique_ptr<Process> daemon;
  std::unique_ptr<peers::PeerDaemon> bird;
};

TEST_F(StaticRoutesBird, StoredRoutesReachTheEdgeAndComeBackWithItsSession) {
  const auto log = daemon->err();
  EXPECT_NE(log.find("Failed to restore static route"), std::string::npos) << log;
  EXPECT_NE(log.find("10.122.3.0/33"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.122.4.0/24"), std::string::npos) << "the inactive route was acted on:\n" << log;

  start_bird();
  ASSERT_TRUE(bird->wait_established(ours, 30s)) << dump();
  auto routes = routes_after(20s, 2);
  ASSERT_EQ(routes.size(), 2u) << dump();
  EXPECT_EQ(routes[0].prefix, "10.122.1.0/24");
  EXPECT_EQ(routes[1].prefix, "10.122.2.0/24");
  EXPECT_NE(routes[0].attributes.find("BGP.local_pref: 250"), std::string::npos) << routes[0].attributes;
  EXPECT_NE(routes[0].attributes.find("(65550, 0, 200) (65550, 0, 500) (300, 0, 7)"), std::string::npos)
      << routes[0].attributes;
  EXPECT_NE(routes[1].attributes.find("BGP.local_pref: 100"), std::string::npos) << routes[1].attributes;
  EXPECT_NE(routes[1].attributes.find("(65550, 0, 200)"), std::string::npos) << routes[1].attributes;

  // The edge's session goes away and comes back: the routes are sent again.
  bird.reset();
  start_bird();
  ASSERT_TRUE(bird->wait_established(ours, 30s)) << dump();
  routes = routes_after(20s, 2);
  ASSERT_EQ(routes.size(), 2u) << dump();
  EXPECT_EQ(routes[0].prefix, "10.122.1.0/24");
  EXPECT_NE(routes[0].attributes.find("BGP.local_pref: 250"), std::string::npos) << routes[0].attributes;
}

}  // namespace
}  // namespace cvbgp::test::interop_static_routes_bird
