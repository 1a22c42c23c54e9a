// The dashboard, the daemon peers page and the peer detail page in a
// browser, against the daemon on 127.0.129.1 with BIRD and ExaBGP peers on
// 127.0.129.x where sessions or routes show.
#include <memory>
#include <string>
#include <vector>

#include "e2e/browser_run.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kOverviewHost = "127.0.129.1";
constexpr std::uint32_t kOverviewAs = 65550;

// A peer daemon with one session to the daemon under test.
peers::DaemonConfig overview_peer(const char* address, std::uint32_t asn, std::uint16_t bgp_port) {
  peers::DaemonConfig config;
  config.address = address;
  config.port = free_port(address);
  config.asn = asn;
  config.neighbors.push_back({.address = kOverviewHost, .port = bgp_port, .asn = kOverviewAs, .ipv6 = false});
  return config;
}

TEST(ConsoleOverview, Dashboard) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  const std::uint16_t bgp_port = free_port(kOverviewHost);
  BrowserRun run({.script = "dashboard.mjs",
                  .env = {{"CVBGP_E2E_BIRD", "127.0.129.10"}, {"CVBGP_E2E_BIRD_AS", "64529"}},
                  .host = kOverviewHost,
                  .bgp_port = bgp_port});
  ASSERT_NO_FATAL_FAILURE(run.start());
  auto config = overview_peer("127.0.129.10", 64529, bgp_port);
  config.routes.push_back({.prefix = "10.129.1.0/24"});
  auto bird = peers::start(peers::Kind::bird, config);
  run.run_script();
}

TEST(ConsoleOverview, DaemonPeers) {
  BrowserRun run({.script = "peers.mjs", .host = kOverviewHost});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleOverview, PeerDetail) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::exabgp), "ExaBGP");
  const std::uint16_t bgp_port = free_port(kOverviewHost);
  BrowserRun run({.script = "peer_detail.mjs",
                  .env = {{"CVBGP_E2E_MANY", "127.0.129.11"}, {"CVBGP_E2E_HUNDRED", "127.0.129.12"},
                          {"CVBGP_E2E_PEER_AS", "64530"}},
                  .host = kOverviewHost,
                  .bgp_port = bgp_port});
  ASSERT_NO_FATAL_FAILURE(run.start());
  std::vector<std::unique_ptr<peers::PeerDaemon>> senders;
  // 150 prefixes from one peer, 100 from the other: only the first gets the notice.
  for (auto [address, count] : {std::pair{"127.0.129.11", 150}, {"127.0.129.12", 100}}) {
    auto config = overview_peer(address, 64530, bgp_port);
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
