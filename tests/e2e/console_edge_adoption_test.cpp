// The edge list's adoption wizard in a browser, against a daemon on
// 127.0.146.5 with a BIRD session on 127.0.146.11 that stands for the
// adopted edge once it registers.
#include "e2e/browser_run.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kAdoptionHost = "127.0.146.5";
constexpr const char* kAdoptedEdge = "127.0.146.11";

TEST(ConsoleEdgeAdoption, Wizard) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  const std::uint16_t bgp_port = free_port(kAdoptionHost);
  peers::DaemonConfig bird;
  bird.address = kAdoptedEdge;
  bird.port = free_port(kAdoptedEdge);
  bird.asn = 65550;
  bird.neighbors.push_back({.address = kAdoptionHost, .port = bgp_port, .asn = 65550, .ipv6 = false});
  BrowserRun run({.script = "edge_adoption.mjs",
                  .env = {{"CVBGP_E2E_BIRD", kAdoptedEdge}},
                  .host = kAdoptionHost,
                  .bgp_port = bgp_port,
                  .daemon_env = {{"CV_BGP_PEER_PORTS", fmt::format("{}={}", kAdoptedEdge, bird.port)}}});
  ASSERT_NO_FATAL_FAILURE(run.start());
  auto daemon = peers::start(peers::Kind::bird, bird);
  run.run_script();
  if (HasFailure()) std::cout << "bird:\n" << daemon->log();
}

}  // namespace
}  // namespace cvbgp::test::e2e
