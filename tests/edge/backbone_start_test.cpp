// Which checker the edge builds: the SNMP host first, else the SSH host on
// port 161; with neither, or a host that could name another transport, none.
// The restored fabric configuration gives the first targets.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "edge/backbone_checker.hpp"
#include "edge_server_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::edge {
namespace {

// The hosts are texts where {snmp} and {ssh} stand for the case's addresses 1
// and 2: no test answers there.
struct BackboneStartCase {
  const char* name;
  const char* snmp_host;
  std::int64_t snmp_port;
  const char* ssh_host;
  const char* message;  // empty: no checker
  const char* method;
  const char* host;
  int port;
};

class BackboneStart : public EdgeServerTest, public testing::WithParamInterface<BackboneStartCase> {};

TEST_P(BackboneStart, BuildsTheCheckerOfTheConfiguredHost) {
  const auto& c = GetParam();
  const test::CaseLoopback loop(test::LoopbackNet::kEdgeBackboneStart);
  const auto placed = [&](const char* text) {
    return fmt::format(fmt::runtime(text), fmt::arg("snmp", loop.address(1)), fmt::arg("ssh", loop.address(2)));
  };
  const std::string host = placed(c.host);
  cfg.edge.central_rr.clear();
  cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp = {.host = placed(c.snmp_host), .port = c.snmp_port, .community = "mon"};
  cfg.edge.mx204_ssh.host = placed(c.ssh_host);
  auto& edge = make_edge();
  edge.start_backbone_checker();
  auto checker = edge.backbone_checker();
  if (std::string(c.message).empty()) {
    EXPECT_FALSE(checker);
    return;
  }
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->snmp().host, host);
  EXPECT_EQ(checker->snmp().port, c.port);
  EXPECT_EQ(checker->snmp().community, "mon");
  auto lines = logs.with_message(c.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("method", ""), c.method);
  EXPECT_EQ(lines[0].value("mx204", ""), host);
  EXPECT_EQ(logs.contains("\"mon\""), false) << "the community is never logged";
}

// Unanswered addresses on the test's own loopback range only.
INSTANTIATE_TEST_SUITE_P(
    Hosts, BackboneStart,
    testing::Values(
        BackboneStartCase{"SnmpPortZero", "{snmp}", 0, "", "Starting backbone health checker", "snmp", "{snmp}",
                          161},
        BackboneStartCase{"SnmpWinsOverSsh", "{snmp}", 1161, "{ssh}", "Starting backbone health checker", "snmp",
                          "{snmp}", 1161},
        BackboneStartCase{"SshOnly", "", 1161, "{ssh}",
                          "Starting backbone health checker (using SSH host with default SNMP)", "snmp-from-ssh",
                          "{ssh}", 161},
        BackboneStartCase{"Neither", "", 0, "", "", "", "", 0},
        BackboneStartCase{"TransportInHost", "tcp:{snmp}", 0, "", "", "", "", 0},
        BackboneStartCase{"PortOutOfRange", "{snmp}", 70000, "", "", "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdgeServerTest, ARestoredFabricConfigurationGivesTheFirstTargets) {
  cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp = {.host = test::CaseLoopback(test::LoopbackNet::kEdgeBackboneStart).address(1),
                         .port = 0,
                         .community = "mon"};
  write_state(R"({"customers":[],"prefixes":[],"fabric_config":{"fabric_id":"f","accept_communities":["65550:1:2"],
    "is_standalone":false,"next_hop_map":[{"community":"65550:1:2","backbone_ip":"10.255.134.2","edge_name":"b"}]}})");
  auto& edge = make_edge();
  add_start_sessions();
  restore(edge);
  // Built before the checker: the filter took the backbone as up.
  auto policy = fake->policy("fabric-import-filter");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->statements[0].actions.next_hop, "10.255.134.2");
  edge.start_backbone_checker();
  auto checker = edge.backbone_checker();
  ASSERT_TRUE(checker);
  std::set<std::string> names;
  for (const auto& s : checker->health()) names.insert(s.edge_name);
  EXPECT_EQ(names, (std::set<std::string>{"b", "Local MX204"}));
}

}  // namespace
}  // namespace cvbgp::edge
