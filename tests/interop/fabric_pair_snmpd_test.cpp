// Backbone health on the wire: the fabric pair of support/fabric_pair.hpp
// with Debian's snmpd as the local router's agent. While the agent answers,
// B's prefix reaches the MX over the backbone with the wave preference;
// while it is stopped, with B's own next hop and the fallback preference.
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/fabric_pair.hpp"
#include "support/loopback.hpp"
#include "support/require_program.hpp"
#include "support/snmpd.hpp"

namespace cvbgp::test {
namespace {

TEST(FabricPairSnmpd, TheAgentsAnswersSwitchBetweenBackboneAndFallback) {
  CVBGP_REQUIRE_PROGRAM(FabricPair::available(), "ExaBGP");
  CVBGP_REQUIRE_PROGRAM(Snmpd::available(), "snmpd");
  // The edge's requests to another 127/8 address leave from 127.0.0.1, the
  // kernel's source address for them.
  CaseLoopback loop{LoopbackNet::kInteropFabricPairSnmpd};
  Snmpd agent({.address = loop.address(1),
               .port = loop.port(0),
               .community = "pair-community-one",
               .sys_name = "mx-pair-one",
               .source = "127.0.0.1"});
  Snmpd second({.address = loop.address(2),
                .port = loop.port(1),
                .community = "pair-community-two",
                .sys_name = "mx-pair-two",
                .source = "127.0.0.1"});
  ASSERT_TRUE(agent.start()) << agent.log();
  ASSERT_TRUE(second.start()) << second.log();
  FabricPair f({.octet = 134,
                .edge_section_extra = fmt::format("  mx204_snmp:\n    host: {}\n    port: {}\n    community: {}\n",
                                                  agent.address(), agent.port(), agent.community())});
  ASSERT_TRUE(f.start()) << f.dump();
  auto& pair = f.pair();
  auto dump = [&] { return f.dump() + "\n--- snmpd:\n" + agent.log(); };

  ASSERT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 90s)) << dump();

  // Stopped: one poll period plus two time-outs, and the rebuild.
  agent.stop();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_ip(), 80, 45s)) << dump();
  base::Json local;
  for (const auto& t : pair.edge_call("GET", "/api/backbone-health").body.value("targets", base::Json::array()))
    if (t.value("edge_name", "") == "Local MX204") local = t;
  EXPECT_TRUE(local.value("error", "").starts_with("SNMP GET failed: ")) << local.dump();
  EXPECT_GE(local.value("fail_count", 0), 1);

  ASSERT_TRUE(agent.start()) << agent.log();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 45s)) << dump();

  // Polling moves to the second agent; the community shows in no answer.
  auto moved = pair.edge_call(
      "POST", "/api/backbone-config",
      base::Json{{"host", second.address()}, {"port", second.port()}, {"community", second.community()}});
  ASSERT_EQ(moved.status, 200) << moved.body.dump();
  EXPECT_FALSE(moved.body.contains("community")) << moved.body.dump();
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& t : pair.edge_call("GET", "/api/backbone-health").body.value("targets", base::Json::array()))
          if (t.value("sys_name", "") == "mx-pair-two") return true;
        return false;
      },
      30s))
      << dump();
  auto view = pair.edge_call("GET", "/api/backbone-config").body;
  EXPECT_EQ(view, (base::Json{{"configured", true}, {"host", second.address()}, {"port", second.port()}}));
  for (const auto& text : {view.dump(), pair.edge_call("GET", "/api/backbone-health").body.dump()})
    EXPECT_EQ(text.find("pair-community"), std::string::npos) << text;
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 45s)) << dump();
}

}  // namespace
}  // namespace cvbgp::test
