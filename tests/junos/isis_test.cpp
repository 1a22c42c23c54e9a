#include "junos/isis.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(ParseISISAdjacencies, RowsAndSkippedLines) {
  const char* text =
      "{master}\n"
      "IS-IS adjacency database:\n"
      "Interface             System         L State        Hold (secs) SNPA\n"
      "  et-0/0/0.0            core2          2  Up                   23  0:1:2:3:4:5\n"
      "et-0/0/1.0 core3 2 Up\n"
      "Total 2 adjacencies summary line\n"
      "ae0.0 core4 2\n"
      "\n";
  auto got = parse_isis_adjacencies(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].interface, "et-0/0/0.0");
  EXPECT_EQ(got[0].system, "core2");
  EXPECT_EQ(got[0].level, "2");
  EXPECT_EQ(got[0].state, "Up");
  EXPECT_EQ(got[0].hold, "23");
  EXPECT_EQ(got[1].hold, "");
  EXPECT_EQ(to_json(got[0]).dump(),
            R"({"interface":"et-0/0/0.0","system":"core2","level":"2","state":"Up","hold":"23"})");
  EXPECT_FALSE(to_json(got[1]).contains("hold"));
}

TEST(ParseISISInterfaces, PassiveAndPointToPoint) {
  const char* text =
      "IS-IS interface database:\n"
      "Interface             L CirID Level 1 DR        Level 2 DR        L1/L2 Metric\n"
      "lo0.0                 0   0x1 Passive           Passive                  0/0\n"
      "et-0/0/0.0            2   0x1 Point to Point    Point to Point         10/10\n"
      "junk 1\n";
  auto got = parse_isis_interfaces(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "lo0.0");
  EXPECT_EQ(got[0].level, "0");
  EXPECT_TRUE(got[0].passive);
  EXPECT_FALSE(got[0].point_to_point);
  EXPECT_EQ(got[0].metric, "0/0");
  EXPECT_TRUE(got[1].point_to_point);
  EXPECT_FALSE(got[1].passive);
  EXPECT_EQ(got[1].metric, "10/10");
}

TEST(ParseLoopbackISO, FirstHostAddressLastIso) {
  const char* text =
      "set interfaces lo0 unit 0 family inet address 10.0.0.1/24\n"
      "set interfaces lo0 unit 0 family inet address 10.255.0.1/32\n"
      "set interfaces lo0 unit 1 family inet address 10.255.0.9/32\n"
      "set interfaces lo0 unit 0 family iso address 49.0001.0000.0000.0001.00\n"
      "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00\n"
      "set interfaces lo1 unit 0 family inet address 10.9.9.9/32\n";
  auto got = parse_loopback_iso(text);
  EXPECT_EQ(got.loopback, "10.255.0.1");
  EXPECT_EQ(got.iso_address, "49.0001.0102.5500.0001.00");
  auto none = parse_loopback_iso("set interfaces lo0 unit 0 family inet address 10.0.0.1/24\n");
  EXPECT_EQ(none.loopback, "");
  EXPECT_EQ(none.iso_address, "");
}

TEST(IsisNET, ExamplesAndErrors) {
  struct Case {
    const char* address;
    const char* area;
    const char* want;  // NET, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"192.0.2.1", "49.0001", "49.0001.1920.0000.2001.00", true},
      {"10.255.0.1", "49.0001", "49.0001.0102.5500.0001.00", true},
      {" 10.255.0.1 ", "49.0002", "49.0002.0102.5500.0001.00", true},
      {"::ffff:192.0.2.1", "49.0001", "49.0001.1920.0000.2001.00", true},
      {"255.255.255.255", "", ".2552.5525.5255.00", true},  // the area is used as given
      {"2001:db8::1", "49.0001", R"(isisNET: "2001:db8::1" is not an IPv4 address)", false},
      {"core1.example.net", "49.0001", R"(isisNET: "core1.example.net" is not a valid IP)", false},
      {"", "49.0001", R"(isisNET: "" is not a valid IP)", false},
  };
  for (const auto& c : cases) {
    auto got = isis_net(c.address, c.area);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.address;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace cvbgp::junos
