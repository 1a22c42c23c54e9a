// Which checker the edge builds: the SNMP host first, else the SSH host on
// port 161; with neither, or a host that could name another transport, none.
// The restored fabric configuration gives the first targets.
#include <set>

#include <gtest/gtest.h>

#include "edge/backbone_checker.hpp"
#include "edge_server_fixture.hpp"

namespace cvbgp::edge {
namespace {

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
  cfg.edge.central_rr.clear();
  cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp = {.host = c.snmp_host, .port = c.snmp_port, .community = "mon"};
  cfg.edge.mx204_ssh.host = c.ssh_host;
  auto& edge = make_edge();
  edge.start_backbone_checker();
  auto checker = edge.backbone_checker();
  if (std::string(c.message).empty()) {
    EXPECT_FALSE(checker);
    return;
  }
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->snmp().host, c.host);
  EXPECT_EQ(checker->snmp().port, c.port);
  EXPECT_EQ(checker->snmp().community, "mon");
  auto lines = logs.with_message(c.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value("method", ""), c.method);
  EXPECT_EQ(lines[0].value("mx204", ""), c.host);
  EXPECT_EQ(logs.contains("\"mon\""), false) << "the community is never logged";
}

// Unanswered addresses on the test's own loopback range only.
INSTANTIATE_TEST_SUITE_P(
    Hosts, BackboneStart,
    testing::Values(
        BackboneStartCase{"SnmpPortZero", "127.0.134.90", 0, "", "Starting backbone health checker", "snmp",
                          "127.0.134.90", 161},
        BackboneStartCase{"SnmpWinsOverSsh", "127.0.134.90", 1161, "127.0.134.91", "Starting backbone health checker",
                          "snmp", "127.0.134.90", 1161},
        BackboneStartCase{"SshOnly", "", 1161, "127.0.134.91",
                          "Starting backbone health checker (using SSH host with default SNMP)", "snmp-from-ssh",
                          "127.0.134.91", 161},
        BackboneStartCase{"Neither", "", 0, "", "", "", "", 0},
        BackboneStartCase{"TransportInHost", "tcp:127.0.134.90", 0, "", "", "", "", 0},
        BackboneStartCase{"PortOutOfRange", "127.0.134.90", 70000, "", "", "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdgeServerTest, ARestoredFabricConfigurationGivesTheFirstTargets) {
  cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp = {.host = "127.0.134.90", .port = 0, .community = "mon"};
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
