// The dashboard, the daemon peers page and the peer detail page in a
// browser, against the daemon on the case's loopback address 1 with BIRD and
// ExaBGP peers on the case's other addresses where sessions or routes show.
#include <memory>
#include <string>
#include <vector>

#include "e2e/browser_run.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr LoopbackNet kOverviewNet = LoopbackNet::kE2eOverview;
constexpr std::uint32_t kOverviewAs = 65550;

// A peer daemon on the case's address `host` with one session to the daemon
// under test (address 1, BGP on the case's port 1). Every peer listens on
// the case's port 2, each on its own address.
peers::DaemonConfig overview_peer(const CaseLoopback& loop, int host, std::uint32_t asn) {
  peers::DaemonConfig config;
  config.address = loop.address(host);
  config.port = loop.port(2);
  config.asn = asn;
  config.neighbors.push_back({.address = loop.address(1), .port = loop.port(1), .asn = kOverviewAs, .ipv6 = false});
  return config;
}

TEST(ConsoleOverview, Dashboard) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  const CaseLoopback loop(kOverviewNet);
  // The stored edges on the case's addresses 3 … 7, the summary's peers on
  // a net of records.
  BrowserRun run({.script = "dashboard.mjs",
                  .env = {{"CVBGP_E2E_BIRD", loop.address(2)},
                          {"CVBGP_E2E_BIRD_AS", "64529"},
                          {"CVBGP_E2E_HOSTS", case_hosts(loop, {3, 4, 5, 6, 7})},
                          {"CVBGP_E2E_SUMMARY_PEERS", record_hosts(LoopbackNet::kE2eOverviewRecords, 101, 25)}},
                  .net = kOverviewNet,
                  .bgp_port = loop.port(1)});
  ASSERT_NO_FATAL_FAILURE(run.start());
  auto config = overview_peer(loop, 2, 64529);
  config.routes.push_back({.prefix = "10.129.1.0/24"});
  auto bird = peers::start(peers::Kind::bird, config);
  run.run_script();
}

TEST(ConsoleOverview, DaemonPeers) {
  const CaseLoopback loop(kOverviewNet);
  BrowserRun run({.script = "peers.mjs",
                  .env = {{"CVBGP_E2E_HOSTS", case_hosts(loop, {2, 3, 4, 5, 6, 7})}},
                  .net = kOverviewNet});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleOverview, PeerDetail) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::exabgp), "ExaBGP");
  const CaseLoopback loop(kOverviewNet);
  BrowserRun run({.script = "peer_detail.mjs",
                  .env = {{"CVBGP_E2E_MANY", loop.address(2)},
                          {"CVBGP_E2E_HUNDRED", loop.address(3)},
                          {"CVBGP_E2E_PEER_AS", "64530"}},
                  .net = kOverviewNet,
                  .bgp_port = loop.port(1)});
  ASSERT_NO_FATAL_FAILURE(run.start());
  std::vector<std::unique_ptr<peers::PeerDaemon>> senders;
  // 150 prefixes from one peer, 100 from the other: only the first gets the notice.
  for (auto [host, count] : {std::pair{2, 150}, {3, 100}}) {
    auto config = overview_peer(loop, host, 64530);
    for (int i = 0; i < count; ++i)
      config.routes.push_back({.prefix = fmt::format("10.{}.{}.0/24", 129 + (count == 100 ? 1 : 0), i),
                               .communities = {"64530:100"},
                               .as_path = "64530 64531"});
    senders.push_back(peers::start(peers::Kind::exabgp, config));
  }
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
