// The IS-IS, loopback and firewall-term reads: which command each sends,
// and that the connection's error comes back unchanged.
#include <gtest/gtest.h>

#include "junos/firewall_state.hpp"
#include "junos/isis_state.hpp"
#include "support/recording_runner.hpp"

namespace cvbgp::junos {
namespace {

TEST(RouterReads, CommandsAndParsedAnswers) {
  test::RecordingRunner router;
  router.replies["show isis adjacency"] = {"Interface System L State Hold\net-0/0/0.0 core2 2 Up 23\n", {}};
  router.replies["show isis interface"] = {"lo0.0 0 0x1 Passive Passive 0/0\n", {}};
  router.replies["show configuration interfaces lo0 | display set"] = {
      "set interfaces lo0 unit 0 family inet address 10.255.0.1/32\n"
      "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00\n",
      {}};
  router.replies["show configuration firewall | display set"] = {
      "set firewall filter PROTECT term T1 from source-address 192.0.2.0/24\n", {}};

  auto adjacencies = get_isis_adjacencies(router);
  ASSERT_TRUE(adjacencies.has_value());
  ASSERT_EQ(adjacencies->size(), 1u);
  EXPECT_EQ((*adjacencies)[0].system, "core2");
  auto interfaces = get_isis_interfaces(router);
  ASSERT_TRUE(interfaces.has_value());
  EXPECT_TRUE((*interfaces)[0].passive);
  auto lo = get_loopback_iso(router);
  ASSERT_TRUE(lo.has_value());
  EXPECT_EQ(lo->loopback, "10.255.0.1");
  EXPECT_EQ(lo->iso_address, "49.0001.0102.5500.0001.00");
  auto terms = get_firewall_terms(router);
  ASSERT_TRUE(terms.has_value());
  ASSERT_EQ(terms->size(), 1u);
  EXPECT_EQ((*terms)[0].filter, "PROTECT");

  EXPECT_EQ(router.commands, (std::vector<std::string>{"show isis adjacency", "show isis interface",
                                                       "show configuration interfaces lo0 | display set",
                                                       "show configuration firewall | display set"}));
}

TEST(RouterReads, ConnectionErrorsComeBackUnchanged) {
  test::RecordingRunner router;
  router.fallback = {"", base::Error("SSH connect to 192.0.2.1:22: connection refused")};
  const std::string want = "SSH connect to 192.0.2.1:22: connection refused";
  EXPECT_EQ(get_isis_adjacencies(router).error().message(), want);
  EXPECT_EQ(get_isis_interfaces(router).error().message(), want);
  EXPECT_EQ(get_loopback_iso(router).error().message(), want);
  EXPECT_EQ(get_firewall_terms(router).error().message(), want);
}

}  // namespace
}  // namespace cvbgp::junos
