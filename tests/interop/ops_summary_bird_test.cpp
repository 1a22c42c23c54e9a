// The neighbour summary "/api/metrics" of the daemon started as a process in
// central mode, with BIRD as a customer peer announcing two routes: the
// session up is counted as established with its line, nothing else is.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test::interop_ops_summary_bird {
namespace {

// Checks the neighbour summary against two configured peers of which one comes up. The fixture
// runs the daemon and one BIRD; the test reads the summary while no peer exists, creates both
// peers over the API, starts BIRD for the first and polls until the session and its route count
// have arrived. The second address has no daemon behind it, which gives the summary a peer to
// count as down.
constexpr std::uint32_t kOurAs = 65550, kBirdAs = 64524;

// The daemon on .1 of the case's block, BIRD on .2, a peer that never comes up on .3.
class OpsSummaryBird : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    central.start(dir, {.asn = kOurAs, .router_id = ours, .bgp_port = our_port});
  }

  void TearDown() override {
    bird.reset();
    central.stop();
  }

  base::Json call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    return central.call(method, target, body).body;
  }

  // The BIRD pointer is empty until the test starts it, and a failed peer creation already prints
  // this.
  std::string dump() {
    return "\n--- daemon:\n" + central.err() + (bird ? "\n--- bird:\n" + bird->log() : std::string());
  }

  CaseLoopback loop{LoopbackNet::kInteropOpsSummaryBird};
  const std::string ours = loop.address(1), bird_ip = loop.address(2), silent_ip = loop.address(3);
  const std::uint16_t our_port = loop.port(0), bird_port = loop.port(1);
  TempDir dir;
  SignedInCentral central;
  std::unique_ptr<peers::PeerDaemon> bird;
};

TEST_F(OpsSummaryBird, CountsTheEstablishedSessionAndItsRoutes) {
  auto empty = call("GET", "/api/metrics");
  EXPECT_EQ(empty["peers_total"], 0);
  // With no peers the field is null, not an empty array.
  EXPECT_TRUE(empty["peer_metrics"].is_null()) << empty.dump();

  for (const auto& ip : {bird_ip, silent_ip}) {  // the second never comes up
    auto created = call(
        "POST", "/api/peers",
        base::Json{
            {"name", ip}, {"peer_asn", kBirdAs}, {"peer_type", "customer"}, {"neighbor_ip", ip}, {"local_ip", ours}});
    ASSERT_EQ(created.value("status", ""), "created") << created.dump() << dump();
  }
  peers::DaemonConfig config;
  config.address = bird_ip;
  config.port = bird_port;
  config.asn = kBirdAs;
  config.neighbors.push_back({.address = ours, .port = our_port, .asn = kOurAs});
  config.routes = {{"10.124.1.0/24", {}, {}, {}}, {"10.124.2.0/24", {}, {}, {}}};
  bird = peers::start(peers::Kind::bird, config);
  ASSERT_TRUE(bird->wait_established(ours, 30s)) << dump();

  base::Json m;
  ASSERT_TRUE(peers::wait_until(
      [&] {
        m = call("GET", "/api/metrics");
        // The session can count as established before both routes have arrived, so the poll asks
        // for both. A missing field reads as -1 and the poll goes on. m keeps the last answer,
        // which the checks below use.
        if (m.value("peers_established", -1) != 1) return false;
        for (const auto& p : m["peer_metrics"])
          if (p["peer_ip"] == bird_ip) return p["prefixes_received"] == 2;
        return false;
      },
      30s))
      << m.dump() << dump();
  EXPECT_EQ(m["peers_total"], 2);
  EXPECT_EQ(m["peers_down"], 1);
  // The two announced prefixes appear in the peer's prefixes_received and are not counted here.
  EXPECT_EQ(m["routes_ipv4"], 0);
  ASSERT_EQ(m["peer_metrics"].size(), 2u);
  for (const auto& p : m["peer_metrics"]) {
    EXPECT_EQ(p["peer_asn"], kBirdAs);
    EXPECT_EQ(p["messages_received"], 0);
    // Comparing two booleans checks both directions: BIRD's row must be established and the silent
    // peer's row must not be.
    EXPECT_EQ(p["status"] == "established", p["peer_ip"] == bird_ip) << p.dump();
  }
}

}  // namespace
}  // namespace cvbgp::test::interop_ops_summary_bird
