#include "support/fake_router/canned_outputs.hpp"

namespace cvbgp::test::fake {

std::map<std::string, FakeRouter::Reply, std::less<>> canned_outputs() {
  std::map<std::string, FakeRouter::Reply, std::less<>> out;
  out["show version"].out =
      "Hostname: mx-fra1\n"
      "Model: mx204\n"
      "Junos: 23.4R1.9\n"
      "JUNOS OS Kernel 64-bit  [20231122.0a2b3c4_builder_stable_13]\n"
      "JUNOS OS libs [20231122.0a2b3c4_builder_stable_13]\n";
  out["show system uptime | match System"].out = "System booted: 2026-03-01 10:00:00 UTC (40w2d 22:00 ago)\n";
  out["show system uptime"].out =
      "Current time: 2026-12-15 08:00:00 UTC\n"
      "Time Source:  NTP CLOCK \n"
      "System booted: 2026-03-01 10:00:00 UTC (40w2d 22:00 ago)\n"
      "Protocols started: 2026-03-01 10:02:11 UTC (40w2d 21:57 ago)\n"
      " 8:00AM  up 289 days, 22:00, 1 user, load averages: 0.21, 0.25, 0.27\n";
  out["show system alarms"].out = "No alarms currently active\n";
  out["show interfaces terse"].out =
      "Interface               Admin Link Proto    Local                 Remote\n"
      "xe-0/1/0                up    up\n"
      "xe-0/1/0.0              up    up   inet     192.0.2.1/31\n"
      "                                   inet6    2001:db8:0:1::1/64\n"
      "                                            fe80::1/64\n"
      "et-0/0/0                up    down\n"
      "lo0                     up    up\n"
      "lo0.0                   up    up   inet     10.255.0.1          --> 0/0\n"
      "lsi                     up    up\n"
      "demux0                  up    up\n";
  out["show interfaces descriptions"].out =
      "Interface       Admin Link Description\n"
      "xe-0/1/0        up    up   Link to transit A\n"
      "et-0/0/0        up    down Wave to AMS\n";
  out["show bgp summary"].out =
      "Threading mode: BGP I/O\n"
      "Groups: 2 Peers: 3 Down peers: 1\n"
      "Table          Tot Paths  Act Paths Suppressed    History Damp State    Pending\n"
      "inet.0\n"
      "                      16         14          0          0          0          0\n"
      "Peer                     AS      InPkt     OutPkt    OutQ   Flaps Last Up/Dwn State|#Active/Received/Accepted/Damped...\n"
      "192.0.2.0             64500       1234       1200       0       1     1w2d3h Establ\n"
      "  inet.0: 10/12/11/0\n"
      "  inet6.0: 3/4/4/0\n"
      "198.51.100.7          64501          0          0       0       0       2:03 Active\n"
      "2001:db8::2           64502        500        510       0       0 3:12:01 15/20/18/0\n";
  out["show route summary"].out =
      "Autonomous system number: 64500\n"
      "Router ID: 10.255.0.1\n"
      "\n"
      "inet.0: 950012 destinations, 1900020 routes (949000 active, 0 holddown, 1012 hidden)\n"
      "              Direct:      4 routes,      4 active\n"
      "                 BGP: 1900000 routes, 948990 active\n"
      "\n"
      "inet6.0: 210000 destinations, 420000 routes (209500 active, 0 holddown, 500 hidden)\n"
      "                 BGP: 419990 routes, 209495 active\n";
  return out;
}

}  // namespace cvbgp::test::fake
