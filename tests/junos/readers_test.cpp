#include <gtest/gtest.h>

#include "junos/bgp_summary.hpp"
#include "junos/interfaces.hpp"
#include "junos/route_summary.hpp"
#include "junos/system_info.hpp"

namespace cvbgp::junos {
namespace {

TEST(SystemInfoTest, VersionLinesAndUptime) {
  auto info = parse_system_info("Hostname: r1\nModel: mx204\nJunos: 23.4R1.9\n", "System booted: 2026-01-01 (1w ago)\n");
  EXPECT_EQ(info.hostname, "r1");
  EXPECT_EQ(info.model, "mx204");
  EXPECT_EQ(info.version, "23.4R1.9");
  EXPECT_EQ(info.uptime, "System booted: 2026-01-01 (1w ago)");

  EXPECT_EQ(parse_system_info("  JUNOS Base OS boot [18.2R3]  \nJUNOS other\n", "").version, "JUNOS Base OS boot [18.2R3]");
  EXPECT_EQ(parse_system_info("JUNOS Base OS boot [18.2R3]\nJunos: 18.2R3-S1\n", "").version, "18.2R3-S1");
  EXPECT_EQ(base::Json(parse_system_info("Hostname: r1", "")).dump(),
            R"({"hostname":"r1","model":"","version":"","serial_number":"","uptime":""})");
}

TEST(InterfacesTest, TerseRowsDescriptionsAndAddresses) {
  const char* terse =
      "Interface               Admin Link Proto    Local                 Remote\n"
      "xe-0/0/0                up    up\n"
      "xe-0/0/0.0              up    up   inet     192.0.2.1/24\n"
      "                                   inet6    2001:db8::9/64\n"
      "xe-0/0/1.0              up    up   inet6    2001:db8::1/64\n"
      "lo0.0                   up    up   inet     10.0.0.1            --> 0/0\n"
      "xe-0/0/2                down  down\n"
      "lsi.0                   up    up\n"
      "demux0                  up    up\n"
      "gre                     up    up\n";
  const char* descriptions =
      "Interface       Admin Link Description\n"
      "xe-0/0/0        up    up   Link to transit A\n"
      "xe-0/0/2        down  down old\n"
      "xe-0/0/2        down  down   spare   port\n";
  auto list = parse_interfaces(terse, descriptions);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].name, "xe-0/0/0");
  EXPECT_EQ(list[0].description, "Link to transit A");
  EXPECT_TRUE(list[0].ipv4_addresses.empty());
  EXPECT_EQ(list[1].name, "xe-0/0/0.0");
  EXPECT_EQ(list[1].description, "");
  EXPECT_EQ(list[1].ipv4_addresses, std::vector<std::string>{"192.0.2.1/24"});
  EXPECT_EQ(list[2].ipv6_addresses, std::vector<std::string>{"2001:db8::1/64"});
  EXPECT_EQ(list[3].name, "lo0.0");
  EXPECT_TRUE(list[3].ipv4_addresses.empty() && list[3].ipv6_addresses.empty());
  EXPECT_EQ(list[4].admin_status, "down");
  EXPECT_EQ(list[4].description, "spare port");
  EXPECT_EQ(base::Json(list[1]).dump(),
            R"({"name":"xe-0/0/0.0","admin_status":"up","oper_status":"up","input_bytes":0,"output_bytes":0,)"
            R"("input_errors":0,"output_errors":0,"ipv4_addresses":["192.0.2.1/24"]})");
  EXPECT_TRUE(parse_interfaces("", "").empty());
}

TEST(BgpSummaryTest, NeighbourRowsStatesAndCounts) {
  const char* text =
      "192.0.2.99 64999 1 1 0 0 1:00 Establ\n"  // before the heading
      "Groups: 2 Peers: 3 Down peers: 1\n"
      "Peer                     AS      InPkt     OutPkt    OutQ   Flaps Last Up/Dwn State|#Active/Received/Accepted/Damped...\n"
      "192.0.2.1             64500       1234       1200       0       1     1w2d3h Establ\n"
      "  inet.0: 10/12/11/0\n"
      "  inet6.0: 3/4/4/0\n"
      "  bgp.l3vpn.0: 7/7/7/0\n"
      "\n"
      "198.51.100.7          64501          0          0       0       0       2:03 Active\n"
      "2001:db8::2           4200000000   500  510       0       0 3:12:01 10/12/11/0\n"
      "203.0.113.5           64503          0          0       0       0       2:03 Connect\n"
      "203.0.113.6           64504          0          0       0       0       2:03 Weird\n"
      "nohost                64505          0          0       0       0       2:03 Idle\n"
      "192.0.2.50 64506 0 0\n";
  auto list = parse_bgp_summary(text);
  ASSERT_EQ(list.size(), 5u);
  struct {
    const char* address;
    std::uint32_t asn;
    const char* state;
    std::int64_t received, accepted;
    const char* uptime;
  } want[] = {
      {"192.0.2.1", 64500, "Established", 16, 15, "1w2d3h"},
      {"198.51.100.7", 64501, "Active", 0, 0, "2:03"},
      {"2001:db8::2", 4200000000u, "Established", 12, 10, "3:12:01"},
      {"203.0.113.5", 64503, "Connect", 0, 0, "2:03"},
      {"203.0.113.6", 64504, "Weird", 0, 0, "2:03"},
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].peer_address, want[i].address);
    EXPECT_EQ(list[i].peer_asn, want[i].asn);
    EXPECT_EQ(list[i].state, want[i].state);
    EXPECT_EQ(list[i].received_pfx, want[i].received) << want[i].address;
    EXPECT_EQ(list[i].accepted_pfx, want[i].accepted) << want[i].address;
    EXPECT_EQ(list[i].uptime, want[i].uptime);
  }
  EXPECT_EQ(base::Json(list[1]).dump(),
            R"({"peer_address":"198.51.100.7","peer_asn":64501,"state":"Active","type":"","received_prefixes":0,)"
            R"("accepted_prefixes":0,"advertised_prefixes":0,"uptime":"2:03"})");
}

TEST(RouteSummaryTest, BothTableForms) {
  struct {
    const char* what;
    const char* text;
    std::vector<std::array<std::int64_t, 5>> counts;
    std::vector<std::string> tables;
  } cases[] = {
      {"name on its own line",
       "Router ID: 10.0.0.1\n\ninet.0:\n 5 destinations, 7 routes (5 active, 0 holddown, 2 hidden)\n",
       {{5, 7, 5, 0, 2}},
       {"inet.0"}},
      {"one-line form",
       "Autonomous system number: 64500\nRouter ID: 10.0.0.1\n\n"
       "inet.0: 5 destinations, 7 routes (5 active, 0 holddown, 2 hidden)\n"
       "              Direct:      4 routes,      4 active\n"
       "inet6.0: 3 destinations, 3 routes (3 active, 0 holddown, 0 hidden)\n",
       {{5, 7, 5, 0, 2}, {3, 3, 3, 0, 0}},
       {"inet.0", "inet6.0"}},
      {"stops where the pattern stops", "inet.0:\n9 destinations, 8 routes (oops)\n", {{9, 8, 0, 0, 0}}, {"inet.0"}},
      {"counts before any table", "5 destinations, 7 routes (5 active, 0 holddown, 2 hidden)\n", {}, {}},
  };
  for (const auto& c : cases) {
    auto list = parse_route_summary(c.text);
    ASSERT_EQ(list.size(), c.tables.size()) << c.what;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].table, c.tables[i]) << c.what;
      std::array<std::int64_t, 5> got{list[i].destinations, list[i].routes, list[i].active_routes,
                                      list[i].holddown_count, list[i].hidden_count};
      EXPECT_EQ(got, c.counts[i]) << c.what;
    }
  }
}

}  // namespace
}  // namespace cvbgp::junos
