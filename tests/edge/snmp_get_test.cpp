// The SNMP GET against Debian's snmpd on loopback, and the texts a host must
// pass before it reaches net-snmp.
#include "edge/snmp_get.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "edge/backbone_checker.hpp"
#include "support/require_program.hpp"
#include "support/snmpd.hpp"

namespace cvbgp::edge {
namespace {

// Checks the host filter and the peer name it leads to with a table of texts, then sends real
// requests to an snmpd process. The agent tests start their own agent, build an SNMPConfig from
// its address, port and community with target(), and either call snmp_get_system() directly or let
// a BackboneChecker call it through quick_get(). The checker's state changes only between
// check_all() calls here, so its counters can be compared exactly.
struct HostCase {
  const char* host;
  bool ok;
  const char* peer;  // at port 161, when ok
};

class SnmpHostCheck : public testing::TestWithParam<HostCase> {};

TEST_P(SnmpHostCheck, OnlyAddressesAndHostNamesPass) {
  const auto& c = GetParam();
  EXPECT_EQ(check_snmp_host(c.host).has_value(), c.ok) << c.host;
  // A peer name is asked for only when the host passed; the refused rows have none to compare.
  if (c.ok) {
    EXPECT_EQ(snmp_peer_name(c.host, 161), c.peer);
  }
}

// The refused texts carry more than a host: a transport prefix, a port, brackets, a leading dash,
// or white space. A bare IPv6 address passes despite its colons, and the brackets are added when
// the name is built, to keep the address apart from ":161".
INSTANTIATE_TEST_SUITE_P(Hosts, SnmpHostCheck,
                         testing::Values(HostCase{"192.0.2.1", true, "udp:192.0.2.1:161"},
                                         HostCase{"2001:db8::1", true, "udp6:[2001:db8::1]:161"},
                                         HostCase{"mx204.ams1.example", true, "udp:mx204.ams1.example:161"},
                                         HostCase{"", false, ""}, HostCase{"unix:/tmp/agent", false, ""},
                                         HostCase{"tcp:192.0.2.1", false, ""}, HostCase{"192.0.2.1:162", false, ""},
                                         HostCase{"[2001:db8::1]", false, ""}, HostCase{"-x", false, ""},
                                         HostCase{"a b", false, ""}, HostCase{"mx\n204", false, ""}));

class SnmpdAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    // Checked before the test body, so a machine without snmpd is dealt with here and not as a
    // failed agent start.
    CVBGP_REQUIRE_PROGRAM(test::Snmpd::available(), "snmpd");
  }
  static SNMPConfig target(const test::Snmpd& agent) {
    return {.host = agent.address(), .port = agent.port(), .community = agent.community()};
  }
  // Short waits: a stopped agent costs 2 x 300 ms, not 2 x 5 s.
  static BackboneChecker::SnmpGet quick_get() {
    return [](const SNMPConfig& c) { return snmp_get_system(c, {.timeout = 300ms, .retries = 1}); };
  }
};

TEST_F(SnmpdAgentTest, LocalEntryUpWithNameAndUptimeThenDownWhenTheAgentStops) {
  test::Snmpd agent({.sys_name = "mx204-snmpd"});
  ASSERT_TRUE(agent.start()) << agent.log();
  BackboneChecker checker(target(agent), quick_get());
  checker.set_targets({{"b", "10.255.134.2", "65550:1:2"}});
  checker.check_all();
  // Each call takes health() anew, so local() shows the result of the latest check_all().
  auto local = [&] {
    for (const auto& s : checker.health())
      if (s.edge_name == "Local MX204") return s;
    return BackboneStatus{};
  };
  ASSERT_TRUE(local().is_up) << local().error << agent.log();
  EXPECT_EQ(local().sys_name, "mx204-snmpd");
  EXPECT_FALSE(local().uptime.empty());
  // The target's state follows the local agent in this test: up while it answers, down once it has
  // stopped.
  EXPECT_TRUE(checker.is_backbone_up("10.255.134.2"));

  agent.stop();
  checker.check_all();
  checker.check_all();
  auto l = local();
  EXPECT_FALSE(l.is_up);
  EXPECT_TRUE(l.error.starts_with("SNMP GET failed: ")) << l.error;
  // One good check and two failed ones: fail_count is 2 while check_count, which includes the good
  // one, is 3.
  EXPECT_EQ(l.fail_count, 2);
  EXPECT_EQ(l.check_count, 3);
  EXPECT_FALSE(checker.is_backbone_up("10.255.134.2"));
}

TEST_F(SnmpdAgentTest, AViewWithoutSysNameLeavesItOut) {
  test::Snmpd agent({.with_sys_name = false});
  ASSERT_TRUE(agent.start()) << agent.log();
  auto reading = snmp_get_system(target(agent), {.timeout = 2s, .retries = 1});
  ASSERT_TRUE(reading) << reading.error().message << agent.log();
  // The uptime is still delivered, so a missing name is a gap in the reading and not an error.
  EXPECT_TRUE(reading->uptime_ticks.has_value());
  EXPECT_FALSE(reading->sys_name.has_value());

  BackboneChecker checker(target(agent), quick_get());
  checker.check_all();
  auto health = checker.health();
  // No targets were set, so the local router's entry is the only one.
  ASSERT_EQ(health.size(), 1u);
  EXPECT_TRUE(health[0].is_up);
  base::Json j = health[0];
  // The key itself must be absent; an empty name in the JSON would not pass.
  EXPECT_FALSE(j.contains("sys_name")) << j.dump();
  EXPECT_TRUE(j.contains("uptime")) << j.dump();
}

TEST_F(SnmpdAgentTest, AWrongCommunityGetsNoAnswer) {
  test::Snmpd agent({});
  ASSERT_TRUE(agent.start()) << agent.log();
  auto t = target(agent);
  t.community = "not-the-community";
  // With no retries, the test costs a single 300 ms wait.
  auto reading = snmp_get_system(t, {.timeout = 300ms, .retries = 0});
  ASSERT_FALSE(reading);
  // The session opened and the request then went unanswered. An SNMP agent drops a wrong community
  // without a reply, so the caller sees a plain timeout.
  EXPECT_FALSE(reading.error().at_open);
  EXPECT_EQ(reading.error().message, "Timeout");
}

}  // namespace
}  // namespace cvbgp::edge
