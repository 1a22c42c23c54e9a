// The edge page against a live edge: a central and an edge started together
// on the case's loopback addresses 1 and 2, BIRD as the edge's customer on 3,
// snmpd as the local router's agent on 4. The script runs while the test stops
// and starts the edge at its request ("cvbgp-e2e: stop edge" / "start edge"
// on its output), as the service manager would after a restart.
#include <filesystem>
#include <fstream>
#include <memory>

#include "e2e/browser_run.hpp"
#include "support/edge_pair.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"
#include "support/snmpd.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr LoopbackNet kRemoteNet = LoopbackNet::kE2eEdgeRemote;
constexpr std::uint32_t kRemoteCustomerAs = 64546;

std::string edge_remote_config_file(const EdgePair& pair) {
  return (std::filesystem::path(pair.edge_state_path()).parent_path() / "config.yaml").string();
}

// Runs `script` beside the pair, answering its requests to stop or start the
// edge (and to wait for the edge's own exit after a restart) until it ends.
void run_edge_remote_script(EdgePair& pair, const std::string& script, std::map<std::string, std::string> env) {
  env["CVBGP_E2E_BASE"] = pair.central_admin_url();
  env["CVBGP_E2E_COOKIE"] = pair.session_cookie_value();
  env["CVBGP_E2E_EDGE_ID"] = pair.edge_id();
  env["CVBGP_E2E_EDGE_CONFIG"] = edge_remote_config_file(pair);
  int handled = 0;
  std::string out;
  const auto status = run_e2e_script(
      script, env,
      [&](const std::string& what) {
        handled++;
        if (what == "stop edge") {
          pair.stop_edge();
        } else if (what == "start edge") {
          EXPECT_TRUE(pair.start_edge()) << pair.dump();
        } else if (what == "restarted edge") {
          // The edge exits by itself 500 ms after the request; slow under load.
          EXPECT_EQ(pair.edge().wait(60s), std::optional<int>(0)) << "request " << handled << pair.dump();
          EXPECT_TRUE(pair.start_edge()) << pair.dump();
        } else {
          ADD_FAILURE() << "an unknown request: " << what;
        }
      },
      out);
  std::cout << out;
  EXPECT_EQ(status, std::optional<int>(0)) << script << " failed:\n" << out << pair.dump();
}

TEST(ConsoleEdgeRemote, StatusConfigurationAndRestart) {
  EdgePair pair({.net = kRemoteNet});
  ASSERT_TRUE(pair.start()) << pair.dump();
  run_edge_remote_script(pair, "edge_remote_status.mjs", {});
}

TEST(ConsoleEdgeRemote, PeersRoutersAndBackbone) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  CVBGP_REQUIRE_PROGRAM(Snmpd::available(), "snmpd");
  const CaseLoopback loop(kRemoteNet);
  const std::string customer_ip = loop.address(3);
  Snmpd agent({.address = loop.address(4),
               .community = "edge-page-community",
               .sys_name = "mx-edge-page",
               .source = "127.0.0.1"});
  ASSERT_TRUE(agent.start()) << agent.log();
  const std::uint16_t customer_port = loop.port(2);
  EdgePair pair({.net = kRemoteNet, .edge_peer_ports = {{customer_ip, customer_port}}});
  peers::DaemonConfig bird{.address = customer_ip, .port = customer_port, .asn = kRemoteCustomerAs};
  bird.neighbors.push_back({.address = pair.edge_ip(), .port = pair.edge_bgp_port(), .asn = 65550, .ipv6 = false});
  auto customer = peers::start(peers::Kind::bird, bird);
  ASSERT_TRUE(pair.start()) << pair.dump();
  run_edge_remote_script(pair, "edge_remote_peers.mjs",
                         {{"CVBGP_E2E_BIRD", customer_ip},
                          {"CVBGP_E2E_BIRD_AS", std::to_string(kRemoteCustomerAs)},
                          {"CVBGP_E2E_SNMP_HOST", agent.address()},
                          {"CVBGP_E2E_SNMP_PORT", std::to_string(agent.port())},
                          {"CVBGP_E2E_SNMP_COMMUNITY", agent.community()},
                          // Peers' and routers' addresses of the script, in a net nothing binds.
                          {"CVBGP_E2E_HOSTS",
                           case_hosts(CaseLoopback(LoopbackNet::kE2eEdgeRemoteRecords), {1, 2, 3, 4})}});
  EXPECT_EQ(pair.central().err().find("edge-page-community"), std::string::npos) << "never logged";
  if (HasFailure()) std::cout << "bird:\n" << customer->log() << "\nsnmpd:\n" << agent.log();
}

}  // namespace
}  // namespace cvbgp::test::e2e
