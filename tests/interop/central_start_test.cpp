// The daemon started in central mode as a process, with BIRD as one of its
// configured iBGP neighbours.
#include <signal.h>

#include <chrono>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/daemon.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_central_start {
namespace {

// Starts the daemon in central mode from a generated YAML file and checks that one bad part of the
// configuration, an invalid neighbour or an occupied metrics port, leaves the rest working. The
// fixture's start() brings up BIRD, then the daemon, and returns once the daemon logs that it has
// started; the tests then look at its log, BIRD's session and the metrics page. Log checks rely on
// the JSON format set in the YAML: lines_with parses line by line without throwing, skips whatever
// is not a JSON object and keeps records whose message matches exactly.
std::vector<nlohmann::json> lines_with(const std::string& text, const std::string& message) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("message", "") == message) out.push_back(j);
  }
  return out;
}

// The daemon on .1 of the case's block, BIRD on .2, the metrics listener on
// .3; the BGP listeners on ports of the case.
class CentralStart : public ::testing::Test {
 protected:
  void SetUp() override { CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD"); }

  void start(std::uint16_t metrics_port, const std::string& extra_neighbors = "") {
    // The daemon listens on this port and BIRD is told to reach it there, so both configurations
    // must use the same value.
    const auto port = loop.port(0);
    peers::DaemonConfig config;
    config.address = theirs;
    config.port = loop.port(1);
    config.asn = 65550;
    config.neighbors.push_back({.address = ours, .port = port, .asn = 65550});
    config.routes = {{"10.63.1.0/24", {}, {}, {}}, {"10.63.2.0/24", {}, {}, {}}};
    bird = peers::start(peers::Kind::bird, config);

    // The extra neighbours are pasted in as raw text right after BIRD's list entry, so they need
    // the same two-space indent and a closing newline to remain items of ibgp_neighbors.
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  router_id: {0}\n  listen_port: {1}\n"
        "route_reflector:\n  enabled: true\n  cluster_id: {0}\n"
        "ibgp_neighbors:\n  - ip: {2}\n    name: bird\n    description: BIRD client\n{3}"
        "rpki:\n  validator_url: http://{0}:9/vrps.json\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "metrics:\n  enabled: true\n  listen: {4}:{5}\n",
        ours, port, theirs, extra_neighbors, metrics_host, metrics_port);
    daemon = start_daemon(dir, yaml);
    ASSERT_TRUE(daemon->wait_for_output("Central RR started", kStartWait)) << daemon->err();
  }

  std::string dump() { return "\n--- daemon:\n" + daemon->err() + "\n--- bird:\n" + bird->log(); }

  void TearDown() override {
    // There is no process to stop when the test was skipped or ended before start_daemon.
    if (!daemon) return;
    daemon->signal(SIGTERM);
    // Each test that started the daemon thereby also checks that SIGTERM ends it with exit code 0.
    EXPECT_EQ(daemon->wait(kLineWait), 0) << daemon->err();
  }

  // Declared before the daemon and so destroyed after it: the directory outlasts the process
  // started in it.
  TempDir dir;
  CaseLoopback loop{LoopbackNet::kInteropCentralStart};
  const std::string ours = loop.address(1), theirs = loop.address(2), metrics_host = loop.address(3);
  std::unique_ptr<peers::PeerDaemon> bird;
  std::unique_ptr<Process> daemon;
};


TEST_F(CentralStart, InvalidNeighborIsSkippedAndTheOtherServesMetrics) {
  const auto metrics_port = loop.port(2);
  start(metrics_port, "  - ip: 300.1.2.3\n    name: broken\n");

  // Read without waiting, so the failure has to be logged before the "Central RR started" line
  // that start() waits for.
  auto failed = lines_with(daemon->err(), "Failed to add iBGP neighbor");
  ASSERT_EQ(failed.size(), 1u) << daemon->err();
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(failed[0]["ip"], "300.1.2.3");
  EXPECT_FALSE(failed[0].value("error", "").empty());

  EXPECT_TRUE(bird->wait_established(ours, kStartWait)) << dump();

  // The first collection comes one period (15 s) after start; the bound
  // leaves a loaded machine room above that.
  const std::string status = fmt::format(
      "bgp_peer_status{{peer_ip=\"{}\",peer_asn=\"65550\",peer_type=\"internal\",name=\"bird\"}} 1\n", theirs);
  std::string body;
  EXPECT_TRUE(peers::wait_until(
      [&] {
        auto a = HttpConnection(metrics_port, 5s, {}, metrics_host).request("GET", "/metrics");
        // A failed request empties the body, so a page from an earlier attempt cannot satisfy the
        // check.
        body = a ? a->body : "";
        return body.find(status) != std::string::npos;
      },
      kStartWait))
      << body << dump();
  EXPECT_NE(body.find("bgp_peers_total{status=\"established\"} 1\n"), std::string::npos) << body;
  // The entry that failed has no series.
  EXPECT_EQ(body.find("300.1.2.3"), std::string::npos);
}

TEST_F(CentralStart, MetricsPortInUseLeavesBgpUp) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port on the metrics address. The acceptor holds it until
  // the test body ends, so the daemon cannot bind it.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address(metrics_host), 0});
  start(taken.local_endpoint().port());
  ASSERT_TRUE(daemon->wait_for_output("Metrics server failed", kStartWait)) << daemon->err();
  EXPECT_TRUE(bird->wait_established(ours, kStartWait)) << dump();
  // A zero wait only polls; no exit status means the daemon is still running without its metrics
  // listener.
  EXPECT_FALSE(daemon->wait(0ms).has_value());
}

}  // namespace
}  // namespace cvbgp::test::interop_central_start
