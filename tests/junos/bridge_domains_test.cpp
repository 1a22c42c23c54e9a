#include "junos/bridge_domains.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(ParseBridgeDomains, OrderOfFirstLineLaterValueWins) {
  const char* text =
      "set bridge-domains BD-B vlan-id 200\n"
      "set bridge-domains BD-A routing-interface irb.100\n"
      "  set   bridge-domains BD-B routing-interface irb.201  \n"
      "set bridge-domains BD-B routing-interface irb.200\n"
      "set bridge-domains BD-C interface xe-0/0/1.0\n"
      "set bridge-domains BD-D vlan-id\n"
      "set bridge-domain BD-E vlan-id 5\n"
      "set Bridge-domains BD-F vlan-id 6\n";
  auto got = parse_bridge_domains(text);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "BD-B");
  EXPECT_EQ(got[0].vlan_id, "200");
  EXPECT_EQ(got[0].routing_interface, "irb.200");
  EXPECT_EQ(got[1].name, "BD-A");
  EXPECT_EQ(got[1].vlan_id, "");
  EXPECT_EQ(got[1].routing_interface, "irb.100");
  EXPECT_EQ(got[2].name, "BD-C");  // known from its membership line only
  EXPECT_EQ(got[2].vlan_id, "");
  EXPECT_EQ(got[3].name, "BD-D");
  EXPECT_EQ(to_json(got[2]).dump(), R"({"name":"BD-C","vlan_id":""})");
  EXPECT_EQ(to_json(got[0]).dump(), R"({"name":"BD-B","vlan_id":"200","routing_interface":"irb.200"})");
}

TEST(ParseBridgePorts, VlanListsAndMode) {
  const char* text =
      "set interfaces xe-0/0/0 unit 0 family bridge vlan-id-list 100-110\n"
      "set interfaces xe-0/0/0 unit 0 family bridge interface-mode trunk\n"
      "set interfaces xe-0/0/1 unit 5 family bridge\n"
      "set interfaces xe-0/0/0 unit 0 family bridge vlan-id-list 200\n"
      "set interfaces xe-0/0/0 unit 0 family bridge vlan-id-list 200\n"
      "set interfaces xe-0/0/2 unit 0 family inet address 10.0.0.1/31\n"
      "set interfaces xe-0/0/1 unit 5 family bridge vlan-id 300\n";
  auto got = parse_bridge_ports(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].interface, "xe-0/0/0.0");
  EXPECT_EQ(got[0].mode, "trunk");
  EXPECT_EQ(got[0].vlan_ids, (std::vector<std::string>{"100-110", "200", "200"}));
  EXPECT_EQ(got[1].interface, "xe-0/0/1.5");
  EXPECT_EQ(got[1].mode, "");
  EXPECT_EQ(got[1].vlan_ids, (std::vector<std::string>{"300"}));
  EXPECT_EQ(got[1].vlans, (std::vector<BridgeVlan>{{"vlan-id", "300"}}));
  EXPECT_EQ(got[0].vlans[1], (BridgeVlan{"vlan-id-list", "200"}));
  // The view's key stays a list of VLAN texts.
  EXPECT_EQ(to_json(got[1]).dump(), R"({"interface":"xe-0/0/1.5","vlan_ids":["300"]})");
}

}  // namespace
}  // namespace cvbgp::junos
