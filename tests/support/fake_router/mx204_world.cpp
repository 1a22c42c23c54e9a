/*
 * Gives a fake router the content of one small MX204: a root account, replies to show commands and
 * a configuration. The general canned replies go in first and the ones written here after them, so
 * that these have the last word. Replies and configuration are separate texts about the same box,
 * so an interface, address or peer changed in one may need the same change in the other. In the
 * hostile variant a markup probe replaces some of the texts in both.
 */
#include "support/fake_router/mx204_world.hpp"

#include <fmt/format.h>

#include "support/fake_router/canned_outputs.hpp"

namespace cvbgp::test::fake {

void load_mx204_world(FakeRouter& router, const Mx204World& world) {
  router.add_account({.user = "root", .password = world.root_password});
  // Has to stay ahead of the set_output calls below: "show bgp summary" is one of the canned
  // commands and is set again further down with two more peers, which a later pass over the canned
  // replies would undo.
  for (auto& [command, reply] : canned_outputs()) router.set_output(command, reply);
  // Inside a quoted Junos description the probe's own quotes cannot stand.
  const std::string probe = world.hostile ? kMarkupProbe : "Link to transit A";
  // probe goes into command replies, quoted_probe into set statements. Without hostile the latter
  // is the single letter A, which makes the BGP description "transit A"; with it the attribute
  // value stands unquoted, which an HTML parser still reads as a handler.
  const std::string quoted_probe = world.hostile ? "<img src=x onerror=window.__x=1>" : "A";
  router.set_output("show interfaces descriptions",
                    {.out = fmt::format("Interface       Admin Link Description\n"
                                        "xe-0/1/0        up    up   {}\n"
                                        "et-0/0/0        up    down Wave to AMS\n",
                                        probe)});
  // The probe takes the place of the item name here, so a hostile router also carries markup in a
  // reply that has nothing to do with descriptions.
  router.set_output("show chassis environment",
                    {.out = fmt::format("Class Item Status Measurement\nTemp  {} OK\n", world.hostile ? probe : "PEM 0")});
  router.set_output("show route 192.0.2.0/24", {.out = "inet.0: 1 destinations\n192.0.2.0/24 *[BGP/170] via xe-0/1/0.0\n"});
  router.set_output("show isis adjacency",
                    {.out = "Interface             System         L State        Hold (secs) SNPA\n"
                            "et-0/0/0.0            core2          2  Up                   23\n"});
  router.set_output("show isis interface",
                    {.out = "Interface             L CirID Level 1 DR        Level 2 DR        L1/L2 Metric\n"
                            "lo0.0                 0   0x1 Passive           Passive                  0/0\n"});
  // A backbone wave on et-0/0/0 that probes up: the interface, its
  // adjacency above, and the backbone loopbacks 10.255.0.1 and 10.255.0.2 as
  // established iBGP peers, so either end of a wave between two of these
  // routers sees its far end.
  router.set_output("show interfaces et-0/0/0 terse",
                    {.out = "Interface               Admin Link Proto    Local                 Remote\n"
                            "et-0/0/0                up    up\n"
                            "et-0/0/0.0              up    up   inet     10.254.0.0/31\n"
                            "                                   iso\n"
                            "                                   mpls\n"});
  // The rows are appended to the canned text, which must therefore end in a line break, or the
  // first row would run into its last line. at() throws if the canned replies lose this command.
  router.set_output("show bgp summary",
                    {.out = canned_outputs().at("show bgp summary").out +
                            "10.255.0.1            65550        310        305       0       0    2:31:07 Establ\n"
                            "  inet.0: 4/5/5/0\n"
                            "10.255.0.2            65550        300        298       0       0    2:31:07 Establ\n"
                            "  inet.0: 4/5/5/0\n"});
  router.load_configuration({
      "set system host-name mx-fra1",
      "set interfaces xe-0/1/0 description \"uplink\"",
      "set interfaces xe-0/1/0 unit 0 family inet address 192.0.2.1/31",
      "set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
      "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00",
      "set protocols bgp group CV-BACKBONE type internal",
      "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2",
      "set protocols bgp group UPSTREAM type external",
      "set protocols bgp group UPSTREAM neighbor 198.51.100.7 peer-as 64501",
      fmt::format("set protocols bgp group UPSTREAM neighbor 198.51.100.7 description \"transit {}\"", quoted_probe),
      "set policy-options prefix-list CORV 203.0.113.0/24",
      "set bridge-domains CUST-VLAN vlan-id 120",
      "set bridge-domains CUST-VLAN routing-interface irb.120",
      "set interfaces et-0/0/1 unit 0 family bridge interface-mode trunk",
      "set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 120",
      "set policy-options prefix-list as-1 192.0.2.0/24",
      "set policy-options prefix-list CUST-A 198.51.100.0/24",
      fmt::format("set snmp description \"cfg {}\"", quoted_probe),
      // An inet filter with a term of inline source addresses, bound to the
      // loopback: the firewall-terms view, the conversion and filter imports.
      "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32",
      "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28",
      "set firewall family inet filter PROTECT-RE term ALLOW-MGMT then accept",
      "set firewall family inet filter PROTECT-RE term DENY-REST then discard",
      "set interfaces lo0 unit 0 family inet filter input PROTECT-RE",
  });
}

}  // namespace cvbgp::test::fake
