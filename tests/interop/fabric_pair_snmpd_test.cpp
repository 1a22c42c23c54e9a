// Backbone health on the wire: the fabric pair of support/fabric_pair.hpp
// with Debian's snmpd as the local router's agent (on hosts 4 and 7 of the
// case's block, which the pair leaves free). While the agent answers, B's
// prefix reaches the MX over the backbone with the wave preference; while it
// does not, with B's own next hop and the fallback preference, also when it
// never answered the checker at all.
#include <chrono>
#include <sstream>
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

namespace cvbgp::test::interop_fabric_pair_snmpd {
namespace {

// A switch takes a poll period (15 s), its two 5 s time-outs when the agent
// is gone, and the rebuild the routers then receive; the bound leaves a
// loaded machine running sanitizer builds room above that.
constexpr std::chrono::seconds kSnmpSwitchWait{120};

TEST(FabricPairSnmpd, TheAgentsAnswersSwitchBetweenBackboneAndFallback) {
  CVBGP_REQUIRE_PROGRAM(FabricPair::available(), "ExaBGP");
  CVBGP_REQUIRE_PROGRAM(Snmpd::available(), "snmpd");
  // The edge's requests to another 127/8 address leave from 127.0.0.1, the
  // kernel's source address for them.
  CaseLoopback loop{LoopbackNet::kInteropFabricPairSnmpd};
  Snmpd agent({.address = loop.address(4),
               .port = loop.port(0),
               .community = "pair-community-one",
               .sys_name = "mx-pair-one",
               .source = "127.0.0.1"});
  Snmpd second({.address = loop.address(7),
                .port = loop.port(1),
                .community = "pair-community-two",
                .sys_name = "mx-pair-two",
                .source = "127.0.0.1"});
  ASSERT_TRUE(agent.start()) << agent.log();
  ASSERT_TRUE(second.start()) << second.log();
  FabricPair f({.net = LoopbackNet::kInteropFabricPairSnmpd,
                .edge_section_extra = fmt::format("  mx204_snmp:\n    host: {}\n    port: {}\n    community: {}\n",
                                                  agent.address(), agent.port(), agent.community())});
  ASSERT_TRUE(f.start()) << f.dump();
  auto& pair = f.pair();
  auto dump = [&] { return f.dump() + "\n--- snmpd:\n" + agent.log(); };

  ASSERT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, 90s)) << dump();

  // Stopped: one poll period plus two time-outs, and the rebuild.
  agent.stop();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_ip(), 80, kSnmpSwitchWait)) << dump();
  base::Json local;
  for (const auto& t : pair.edge_call("GET", "/api/backbone-health").body.value("targets", base::Json::array()))
    if (t.value("edge_name", "") == "Local MX204") local = t;
  EXPECT_TRUE(local.value("error", "").starts_with("SNMP GET failed: ")) << local.dump();
  EXPECT_GE(local.value("fail_count", 0), 1);

  ASSERT_TRUE(agent.start()) << agent.log();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, kSnmpSwitchWait)) << dump();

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
      kSnmpSwitchWait))
      << dump();
  auto view = pair.edge_call("GET", "/api/backbone-config").body;
  EXPECT_EQ(view, (base::Json{{"configured", true}, {"host", second.address()}, {"port", second.port()}}));
  for (const auto& text : {view.dump(), pair.edge_call("GET", "/api/backbone-health").body.dump()})
    EXPECT_EQ(text.find("pair-community"), std::string::npos) << text;
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, kSnmpSwitchWait)) << dump();
}

// The edge's whole checker life under a community the agent does not
// answer: the filter restored at start took the backbone as up, and the
// first two polls steer B's prefix to the fallback although no target ever
// flips. With the right community set through the API, a fabric edge that
// joins later is built over the backbone at once, in the router's state.
TEST(FabricPairSnmpd, PollsFailingFromTheFirstSteerToTheFallbackAndNewTargetsJoinInTheRoutersState) {
  CVBGP_REQUIRE_PROGRAM(FabricPair::available(), "ExaBGP");
  CVBGP_REQUIRE_PROGRAM(Snmpd::available(), "snmpd");
  CaseLoopback loop{LoopbackNet::kInteropFabricPairSnmpd};
  Snmpd agent({.address = loop.address(4), .community = "pair-right", .sys_name = "mx-pair", .source = "127.0.0.1"});
  ASSERT_TRUE(agent.start()) << agent.log();
  FabricPair f({.net = LoopbackNet::kInteropFabricPairSnmpd,
                .edge_section_extra = fmt::format("  mx204_snmp:\n    host: {}\n    port: {}\n    community: pair-wrong\n",
                                                  agent.address(), agent.port())});
  ASSERT_TRUE(f.start()) << f.dump();
  auto& pair = f.pair();
  auto dump = [&] { return f.dump() + "\n--- snmpd:\n" + agent.log(); };
  // The configuration came while the checker failed: fallback from the first build.
  ASSERT_TRUE(f.mx_gets(f.b_prefix(), f.b_ip(), 80, 90s)) << dump();

  // Restarted, the edge rebuilds from its saved configuration before the
  // checker exists (all up), then the checker's first polls fail. Two polls:
  // one at once and one 15 s later, each two 5 s time-outs at most. The
  // central's one delayed rebuild after its start pushes the record again:
  // it is answered first, so that no push (nor its retry) rebuilds the
  // restarted edge's filter.
  ASSERT_TRUE(eventually(
      [&] {
        const auto text = pair.central().err();
        const auto delayed = text.find("Triggering delayed fabric policy rebuild");
        return delayed != std::string::npos && text.find("Fabric config pushed to edge", delayed) != std::string::npos;
      },
      kSnmpSwitchWait))
      << dump();
  ASSERT_TRUE(pair.stop_edge());
  ASSERT_TRUE(pair.start_edge()) << dump();
  ASSERT_TRUE(pair.edge().wait_for_output("Fabric import: next-hop rewrite via MPLS (backbone UP", kLineWait)) << dump();
  EXPECT_TRUE(pair.edge().wait_for_output("Fabric import: backbone DOWN", kSnmpSwitchWait)) << dump();
  EXPECT_TRUE(f.mx_gets(f.b_prefix(), f.b_ip(), 80, kSnmpSwitchWait)) << dump();
  EXPECT_FALSE(pair.edge().err().contains("Backbone state changed")) << "nothing flipped";
  EXPECT_FALSE(pair.edge().err().contains("Fabric config received from central")) << "the edge did it alone";

  // The right community: back over the backbone.
  auto set = pair.edge_call("POST", "/api/backbone-config",
                            base::Json{{"host", agent.address()}, {"port", agent.port()}, {"community", "pair-right"}});
  ASSERT_EQ(set.status, 200) << set.body.dump();
  ASSERT_TRUE(f.mx_gets(f.b_prefix(), f.b_backbone_ip(), 200, kSnmpSwitchWait)) << dump();

  // C joins fabric F with a backbone address: its target starts up, as the
  // router is, so its prefix goes over the backbone without a fallback step.
  std::string c_id;
  for (const auto& e : pair.central_call("GET", "/api/edges").body)
    if (e.value("short_name", "") == "edgec") c_id = e.value("id", "");
  ASSERT_FALSE(c_id.empty()) << dump();
  const std::string c_backbone_ip = fmt::format("10.255.{}.3", static_cast<int>(LoopbackNet::kInteropFabricPairSnmpd));
  auto joined = pair.central_call("PUT", "/api/edges/" + c_id,
                                  base::Json{{"name", "Edge C"},
                                             {"short_name", "edgec"},
                                             {"location", "loopback"},
                                             {"peer_ip", f.c_ip()},
                                             {"fabric_id", f.fabric_id()},
                                             {"backbone_ip", c_backbone_ip}});
  ASSERT_EQ(joined.status, 200) << joined.body.dump();
  EXPECT_TRUE(f.mx_gets(f.c_prefix(), c_backbone_ip, 200, kSnmpSwitchWait)) << dump();
  std::istringstream err(pair.edge().err());
  for (std::string line; std::getline(err, line);) {
    auto event = base::Json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("edge", "") != "edgec") continue;
    EXPECT_EQ(event.value("message", "").find("backbone DOWN"), std::string::npos) << line;
  }
  bool c_up = false;
  for (const auto& t : pair.edge_call("GET", "/api/backbone-health").body.value("targets", base::Json::array()))
    if (t.value("backbone_ip", "") == c_backbone_ip) c_up = t.value("is_up", false);
  EXPECT_TRUE(c_up) << dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_fabric_pair_snmpd
