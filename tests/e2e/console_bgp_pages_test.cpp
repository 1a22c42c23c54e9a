// The looking glass, community and policy pages in a browser, against the
// daemon on the case's loopback address 1: an ExaBGP edge on address 2 sends
// the route that the looking glass finds, a ROA feed stub gives its verdict.
#include "e2e/browser_run.hpp"
#include "support/http_stub.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr LoopbackNet kPagesNet = LoopbackNet::kE2eBgpPages;

TEST(ConsoleBrowser, LookingGlassShowsEdgeRoutesAndTheirVerdict) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::exabgp), "ExaBGP");
  HttpStub roas;
  roas.on("GET", "/vrps.json",
          {.body = R"({"roas":[{"asn":"AS64500","prefix":"192.0.2.0/24","maxLength":32,"ta":"test"}]})"});
  const CaseLoopback loop(kPagesNet);
  const std::string daemon_ip = loop.address(1), edge_ip = loop.address(2);
  const int bgp_port = loop.port(1);
  BrowserRun run({.script = "routes.mjs",
                  .env = {{"CVBGP_E2E_EDGE_IP", edge_ip}},
                  .net = kPagesNet,
                  .bgp_port = bgp_port,
                  .rpki_url = roas.url("/vrps.json")});
  ASSERT_NO_FATAL_FAILURE(run.start());
  // The script adds the edge; ExaBGP keeps trying until the daemon takes it.
  peers::DaemonConfig edge;
  edge.address = edge_ip;
  edge.port = loop.port(2);
  edge.asn = 65550;
  edge.neighbors.push_back({.address = daemon_ip, .port = static_cast<std::uint16_t>(bgp_port), .asn = 65550});
  edge.routes.push_back({.prefix = "192.0.2.0/24", .communities = {"65000:100"}, .as_path = "64500"});
  auto exabgp = peers::start(peers::Kind::exabgp, edge);
  run.run_script();
  if (HasFailure()) std::cout << "exabgp:\n" << exabgp->log();
}

TEST(ConsoleBrowser, CommunityGroupsAndEntries) {
  BrowserRun run({.script = "communities.mjs", .net = kPagesNet});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, PolicyRulesFormsAndCompileStatus) {
  BrowserRun run({.script = "policies.mjs", .net = kPagesNet});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

// A state file that does not parse: the daemon starts without rules and
// without the compile that a loaded file schedules.
TEST(ConsoleBrowser, PolicyPageBeforeTheFirstCompile) {
  BrowserRun run({.script = "policies_before_compile.mjs", .net = kPagesNet, .state_text = "{ not json"});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
