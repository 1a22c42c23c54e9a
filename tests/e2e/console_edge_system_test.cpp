// The edge list, the edge page and the system page in a browser, against
// daemons on the case's loopback address 1: a BIRD edge session on address
// 2, an edge API
// stub that records the fabric pushes, a ROA feed that answers late and a
// fake systemctl first on the daemon's PATH.
#include <filesystem>
#include <fstream>

#include "e2e/browser_run.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr LoopbackNet kEdgeSystemNet = LoopbackNet::kE2eEdgeSystem;
constexpr const char* kEdgeSecret = "edge-api-secret-51c9";

TEST(ConsoleEdgeSystem, EdgeList) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  HttpStub edge_api;
  edge_api.on("POST", "/api/fabric-config", {.body = R"({"status":"ok"})"});
  const CaseLoopback loop(kEdgeSystemNet);
  const std::string bird_edge = loop.address(2);
  const std::uint16_t bgp_port = loop.port(1);
  peers::DaemonConfig bird;
  bird.address = bird_edge;
  bird.port = loop.port(2);
  bird.asn = 65550;
  bird.neighbors.push_back({.address = loop.address(1), .port = bgp_port, .asn = 65550, .ipv6 = false});
  bird.routes.push_back({.prefix = "10.130.1.0/24"});
  bird.routes.push_back({.prefix = "10.130.2.0/24"});
  BrowserRun run({.script = "edges.mjs",
                  .env = {{"CVBGP_E2E_BIRD", bird_edge},
                          {"CVBGP_E2E_EDGE_API", edge_api.url()},
                          {"CVBGP_E2E_SECRET", kEdgeSecret},
                          {"CVBGP_E2E_HOSTS", case_hosts(loop, {3})}},
                  .net = kEdgeSystemNet,
                  .bgp_port = bgp_port,
                  .daemon_env = {{"CV_BGP_PEER_PORTS", fmt::format("{}={}", bird_edge, bird.port)}}});
  ASSERT_NO_FATAL_FAILURE(run.start());
  auto daemon = peers::start(peers::Kind::bird, bird);
  run.run_script();
  // The edit with an empty secret box kept the secret: every push, the one
  // after the edit included, carries it.
  EXPECT_TRUE(eventually([&] { return edge_api.count("POST", "/api/fabric-config") >= 2; }))
      << "fabric pushes: " << edge_api.count("POST", "/api/fabric-config");
  for (const auto& r : edge_api.requests()) {
    if (r.path == "/api/fabric-config") {
      EXPECT_EQ(r.header("X-Edge-Secret"), kEdgeSecret);
    }
  }
  if (HasFailure()) std::cout << "bird:\n" << daemon->log();
}

TEST(ConsoleEdgeSystem, EdgePage) {
  const CaseLoopback loop(kEdgeSystemNet);
  BrowserRun run({.script = "edge_page.mjs",
                  .env = {{"CVBGP_E2E_HOSTS", case_hosts(loop, {2, 3})}},
                  .net = kEdgeSystemNet});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

// The state file does not parse, so no compile is scheduled; the daemon
// starts once the script's browser is up, and its ROA feed answers when the
// script has seen it pending (at the latest inside the daemon's fetch
// time-out); "systemctl" is a script that writes down its arguments.
TEST(ConsoleEdgeSystem, SystemPage) {
  TempDir tools;
  const std::string roas_released = tools.file("roas-released");
  HttpStub roas;
  roas.on("GET", "/vrps.json",
          {.body = R"({"roas":[{"asn":"AS64500","prefix":"192.0.2.0/24","maxLength":24,"ta":"test"}]})",
           .delay = std::chrono::seconds(25),
           .released = [roas_released] { return std::filesystem::exists(roas_released); }});
  HttpStub tavrin;
  const std::string calls = tools.file("systemctl-calls");
  {
    std::ofstream script(tools.file("systemctl"));
    script << "#!/bin/sh\necho \"$*\" >> '" << calls << "'\n";
  }
  std::filesystem::permissions(tools.file("systemctl"), std::filesystem::perms(0755));
  const std::string tavrin_key = "tavrin-key-8d21";
  BrowserRun run({.script = "config.mjs",
                  .extra_yaml = fmt::format("tavrin:\n  endpoint: {}\n  api_key: {}\n", tavrin.url(), tavrin_key),
                  .env = {{"CVBGP_E2E_SYSTEMCTL_CALLS", calls},
                          {"CVBGP_E2E_RELEASE_ROAS", roas_released},
                          {"CVBGP_E2E_OAUTH_SECRET", "e2e-client-secret"},
                          {"CVBGP_E2E_TAVRIN_KEY", tavrin_key}},
                  .net = kEdgeSystemNet,
                  .rpki_url = roas.url("/vrps.json"),
                  .state_text = "{ not json",
                  .daemon_env = {{"PATH", tools.path() + ":/usr/bin:/bin"}},
                  .daemon_on_request = true});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
