#include "junos/backbone.hpp"

#include <gtest/gtest.h>

#include "support/backbone_group_lines.hpp"

namespace cvbgp::junos {
namespace {

TEST(BackboneLoopbackCommands, TrimsAndDefaultsArea) {
  auto got = backbone_loopback_commands("  192.0.2.1/32 ", "");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Lines{
                      "set interfaces lo0 unit 0 family inet address 192.0.2.1/32",
                      "set interfaces lo0 unit 0 family iso address 49.0001.1920.0000.2001.00",
                      "set protocols isis interface lo0.0 passive",
                      "set protocols isis level 1 disable",
                      "set protocols isis level 2 wide-metrics-only",
                  }));
}

TEST(BackboneLoopbackCommands, Refusals) {
  struct Case {
    const char* loopback;
    const char* area;
    const char* want;
  };
  const Case cases[] = {
      {"2001:db8::1", "", R"(isisNET: "2001:db8::1" is not an IPv4 address)"},
      {"router", "", R"(isisNET: "router" is not a valid IP)"},
      {"192.0.2.1", "49.0001\nset system root-authentication", "invalid IS-IS area"},
      {"192.0.2.1", "49.0001 extra", "invalid IS-IS area"},
      {"192.0.2.1", "49.001", "invalid IS-IS area"},
  };
  for (const auto& c : cases) {
    auto got = backbone_loopback_commands(c.loopback, c.area);
    ASSERT_FALSE(got.has_value()) << c.loopback << " " << c.area;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
}

TEST(ISISInterfaceCommands, UnitZeroMetricAndMode) {
  const Lines ldp = {
      "set interfaces et-0/0/1 unit 0 family iso",
      "set interfaces et-0/0/1 unit 0 family mpls",
      "set protocols isis interface et-0/0/1.0 point-to-point",
      "set protocols isis interface et-0/0/1.0 level 2 metric 10",
      "set protocols isis interface et-0/0/1.0 bfd-liveness-detection minimum-interval 300",
      "set protocols isis interface et-0/0/1.0 bfd-liveness-detection multiplier 3",
      "set protocols mpls interface et-0/0/1.0",
      "set protocols ldp interface et-0/0/1.0",
  };
  struct Case {
    const char* interface;
    int metric;
    const char* mode;
  };
  for (const Case& c : {Case{"et-0/0/1.0", 0, ""}, Case{"et-0/0/1", 0, "ldp"}, Case{" et-0/0/1 ", -5, "SR"},
                        Case{"et-0/0/1", 0, " sr"}}) {
    auto got = isis_interface_commands(c.interface, c.metric, c.mode);
    ASSERT_TRUE(got.has_value()) << c.interface << ": " << got.error().message();
    EXPECT_EQ(*got, ldp) << c.interface << " " << c.mode;
  }

  auto sr = isis_interface_commands("xe-0/0/0.100", 250, "sr");
  ASSERT_TRUE(sr.has_value());
  ASSERT_EQ(sr->size(), 8u);
  EXPECT_EQ((*sr)[0], "set interfaces xe-0/0/0.100 unit 0 family iso");  // only ".0" is cut
  EXPECT_EQ((*sr)[3], "set protocols isis interface xe-0/0/0.100.0 level 2 metric 250");
  EXPECT_EQ((*sr)[7], "set protocols isis source-packet-routing srgb start-label 16000 index-range 8000");
}

TEST(ISISInterfaceCommands, RefusesEmptyAndHostileNames) {
  auto empty = isis_interface_commands("  ", 10, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "isis interface: interface name required");
  for (const char* bad : {"et-0/0/1; delete protocols", "et-0/0/1\nset system", "et 0/0/1", "\"et-0/0/1\""}) {
    auto got = isis_interface_commands(bad, 10, "");
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_TRUE(got.error().message().starts_with("isis interface: invalid interface name")) << got.error().message();
  }
}

TEST(ISISInterfaceRemoveCommands, LinesAndRefusals) {
  auto got = isis_interface_remove_commands("et-0/0/3.0");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Lines{
                      "delete protocols isis interface et-0/0/3.0",
                      "delete protocols ldp interface et-0/0/3.0",
                      "delete protocols mpls interface et-0/0/3.0",
                      "delete interfaces et-0/0/3 unit 0 family iso",
                      "delete interfaces et-0/0/3 unit 0 family mpls",
                  }));
  // An empty name would delete "interfaces  unit 0 ..." and the whole ".0" tree.
  EXPECT_FALSE(isis_interface_remove_commands("").has_value());
  EXPECT_FALSE(isis_interface_remove_commands(".0").has_value());
  EXPECT_FALSE(isis_interface_remove_commands("et-0/0/3 protocols").has_value());
}

TEST(BackboneIBGPGroupCommands, DefaultsAndPolicies) {
  auto got = backbone_ibgp_group_commands("", 4200000001u, "10.255.0.1", 0);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, test::backbone_group_lines(4200000001u, "10.255.0.1"));

  auto other = backbone_ibgp_group_commands("IBGP-BACKBONE", 65550, "2001:db8::1", 150);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)[1], "set protocols bgp group IBGP-BACKBONE type internal");
  EXPECT_EQ((*other)[6], "set protocols bgp group IBGP-BACKBONE import CV-BACKBONE-IMPORT");
  EXPECT_EQ((*other)[8], "set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then local-preference 150");

  EXPECT_FALSE(backbone_ibgp_group_commands("G; delete", 65550, "10.0.0.1", 0).has_value());
  EXPECT_FALSE(backbone_ibgp_group_commands("G", 65550, "10.0.0.1 export X", 0).has_value());
  EXPECT_FALSE(backbone_ibgp_group_commands("G", 65550, "", 0).has_value());
}

TEST(BackboneIBGPNeighborCommand, DescriptionQuotedOrLeftOut) {
  struct Case {
    const char* description;
    const char* want;
  };
  const Case cases[] = {
      {"", "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2"},
      {"CV-BACKBONE W7 (AMS1)",
       R"x(set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description "CV-BACKBONE W7 (AMS1)")x"},
      {R"(say "hi")", R"(set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description "say \"hi\"")"},
  };
  for (const auto& c : cases) {
    auto got = backbone_ibgp_neighbor_command("CV-BACKBONE", "10.255.0.2", c.description);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(backbone_ibgp_neighbor_command("CV-BACKBONE", "10.255.0.2", "x\nset system").has_value());
  EXPECT_FALSE(backbone_ibgp_neighbor_command("CV-BACKBONE", "10.255.0.2 passive", "").has_value());
  EXPECT_FALSE(backbone_ibgp_neighbor_command("", "10.255.0.2", "").has_value());
}

TEST(ISISInterfaceParams, DecodesTheRequestItem) {
  ISISInterfaceParams p;
  auto j = base::parse_json(R"({"interface":"et-0/0/1","metric":40,"mpls_mode":"sr","other":1})");
  ASSERT_TRUE(decode_json(*j, p).has_value());
  EXPECT_EQ(p.interface, "et-0/0/1");
  EXPECT_EQ(p.metric, 40);
  EXPECT_EQ(p.mpls_mode, "sr");
  ISISInterfaceParams bad;
  auto wrong = decode_json(*base::parse_json(R"({"metric":"ten"})"), bad);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message().starts_with("field \"metric\"")) << wrong.error().message();
}

}  // namespace
}  // namespace cvbgp::junos
