#include <gtest/gtest.h>

#include "junos/bgp_groups.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/views.hpp"
#include "support/recording_runner.hpp"

namespace cvbgp::junos {
namespace {

TEST(PrefixListsTest, NamesOnceInOrderAndEntriesOfOneList) {
  const char* lines =
      "set policy-options prefix-list A 192.0.2.0/24\n"
      "set policy-options prefix-list B 198.51.100.0/24\n"
      "set policy-options policy-statement IMPORT term t1 from prefix-list A\n"
      "set policy-options prefix-list A 203.0.113.0/24\n"
      "set policy-options prefix-list\n";
  EXPECT_EQ(parse_prefix_list_names(lines), (std::vector<std::string>{"A", "B"}));

  const char* entries =
      "set policy-options prefix-list A 192.0.2.0/24\n"
      "set policy-options prefix-list AB 198.51.100.0/24\n"
      "  set policy-options prefix-list A 192.0.2.0/24  \n"
      "set policy-options prefix-list A apply-path \"x\"\n"
      "delete policy-options prefix-list A 10.0.0.0/8\n";
  auto list = parse_prefix_list(entries, "A");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].prefix, "192.0.2.0/24");
  EXPECT_EQ(list[1].prefix, "192.0.2.0/24");
  EXPECT_EQ(list[2].prefix, "apply-path");
  EXPECT_EQ(base::Json(list[0]).dump(), R"({"prefix":"192.0.2.0/24"})");
}

TEST(PrefixListsTest, HostileNameIsRefusedBeforeSending) {
  test::RecordingRunner runner;
  for (std::string name : {"A | save /var/tmp/x", "A\nrequest system reboot", ""}) {
    EXPECT_FALSE(get_prefix_list(runner, name)) << name;
  }
  EXPECT_TRUE(runner.commands.empty());
  ASSERT_TRUE(get_prefix_list(runner, "CUST-64500"));
  EXPECT_EQ(runner.commands, std::vector<std::string>{"show configuration policy-options prefix-list CUST-64500 | display set"});
}

TEST(BgpGroupsTest, GroupSettingsAndNeighboursOnce) {
  const char* lines =
      "set protocols bgp group UPSTREAM type external\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 description \"Transit A\"\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64500\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 import FROM-A\n"
      "set protocols bgp group UPSTREAM import UP-IN\n"
      "set protocols bgp group UPSTREAM import UP-IN-2\n"
      "set protocols bgp group UPSTREAM export UP-OUT\n"
      "set protocols bgp group IBGP type internal\n"
      "set protocols bgp group IBGP local-as 64496\n"
      "set protocols bgp group IBGP peer-as 64496\n"
      "set protocols bgp group IBGP neighbor 10.0.0.2\n"
      "set protocols bgp group EMPTY\n"
      "set protocols bgp log-updown\n";
  auto groups = parse_bgp_groups(lines);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "UPSTREAM");
  EXPECT_EQ(groups[0].neighbors, std::vector<std::string>{"192.0.2.1"});
  EXPECT_EQ(groups[0].peer_as, "");
  EXPECT_EQ(groups[0].import_policy, (std::vector<std::string>{"UP-IN", "UP-IN-2"}));
  EXPECT_EQ(groups[0].export_policy, std::vector<std::string>{"UP-OUT"});
  EXPECT_EQ(base::Json(groups[1]).dump(),
            R"({"name":"IBGP","type":"internal","peer_as":"64496","local_as":"64496","neighbors":["10.0.0.2"]})");
}

TEST(ViewsTest, CommandsAndCheckedArguments) {
  test::RecordingRunner runner;
  runner.fallback = {"text\n", std::nullopt};
  EXPECT_EQ(*get_config(runner), "text\n");
  EXPECT_EQ(*get_config(runner, "interfaces lo0"), "text\n");
  EXPECT_EQ(*get_config_set(runner, "protocols bgp"), "text\n");
  EXPECT_EQ(*get_config_set(runner), "text\n");
  EXPECT_EQ(*lookup_route(runner, "192.0.2.0/24"), "text\n");
  EXPECT_EQ(runner.commands, (std::vector<std::string>{"show configuration", "show configuration interfaces lo0",
                                                       "show configuration protocols bgp | display set",
                                                       "show configuration | display set", "show route 192.0.2.0/24"}));
  runner.commands.clear();
  EXPECT_FALSE(get_config_set(runner, "protocols bgp | save /tmp/x"));
  EXPECT_FALSE(get_config(runner, "system\nrequest system halt"));
  EXPECT_FALSE(lookup_route(runner, "0/0 | no-more; request system reboot"));
  EXPECT_TRUE(runner.commands.empty());

  runner.fallback = {"partial", base::Error("command error: denied\n")};
  EXPECT_EQ(get_config(runner).error().message(), "command error: denied\n");
}

}  // namespace
}  // namespace cvbgp::junos
