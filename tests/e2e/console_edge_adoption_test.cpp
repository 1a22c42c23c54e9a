// The edge list's adoption wizard in a browser, against a daemon on the
// case's loopback address 1 with a BIRD session on address 2 that stands for
// the adopted edge once it registers.
#include "e2e/browser_run.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleEdgeAdoption, Wizard) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  const CaseLoopback loop(LoopbackNet::kE2eEdgeAdoption);
  const std::string adopted_edge = loop.address(2);
  const std::uint16_t bgp_port = loop.port(1);
  peers::DaemonConfig bird;
  bird.address = adopted_edge;
  bird.port = loop.port(2);
  bird.asn = 65550;
  bird.neighbors.push_back({.address = loop.address(1), .port = bgp_port, .asn = 65550, .ipv6 = false});
  BrowserRun run({.script = "edge_adoption.mjs",
                  .env = {{"CVBGP_E2E_BIRD", adopted_edge}, {"CVBGP_E2E_HOSTS", case_hosts(loop, {3})}},
                  .net = LoopbackNet::kE2eEdgeAdoption,
                  .bgp_port = bgp_port,
                  .daemon_env = {{"CV_BGP_PEER_PORTS", fmt::format("{}={}", adopted_edge, bird.port)}}});
  ASSERT_NO_FATAL_FAILURE(run.start());
  auto daemon = peers::start(peers::Kind::bird, bird);
  run.run_script();
  if (HasFailure()) std::cout << "bird:\n" << daemon->log();
}

}  // namespace
}  // namespace cvbgp::test::e2e
