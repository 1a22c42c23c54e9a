#include <random>

#include <gtest/gtest.h>

#include "routerbgp/intent.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitFields, QuotedFieldsStayWhole) {
  EXPECT_EQ(split_fields(R"(set a "b c" d)"), (Strings{"set", "a", "\"b c\"", "d"}));
  EXPECT_EQ(split_fields("  set   a  "), (Strings{"set", "a"}));
  EXPECT_EQ(split_fields("a\tb"), (Strings{"a\tb"}));  // only spaces separate
  EXPECT_EQ(split_fields(R"(x "unterminated q)"), (Strings{"x", "\"unterminated q"}));
  EXPECT_EQ(split_fields(""), Strings{});
}

TEST(ParseDisplaySet, EmptyText) {
  LiveConfig c = parse_display_set("");
  EXPECT_TRUE(c.prefix_lists.empty() && c.policies.empty() && c.as_paths.empty() && c.communities.empty() &&
              c.neighbors.empty() && c.group_lines.empty() && c.static_discards.empty());
}

TEST(ParseDisplaySet, NeighbourGolden) {
  LiveConfig c = parse_display_set(
      "  set protocols bgp group UPSTREAM neighbor 192.0.2.1 description \"Transit A\"\r\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 export TRANSIT-A-EXPORT\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 import ACCEPT_ALL\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 authentication-key \"$9$abc\"\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 remove-private\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1\n"
      "show protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 1\n"
      "# set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 2\n");
  ASSERT_EQ(c.neighbors.size(), 1u);
  const LiveNeighbor& n = c.neighbors.at("UPSTREAM|192.0.2.1");
  EXPECT_EQ(n.group, "UPSTREAM");
  EXPECT_EQ(n.ip, "192.0.2.1");
  EXPECT_EQ(n.description, "Transit A");
  EXPECT_EQ(n.exports, Strings{"TRANSIT-A-EXPORT"});
  EXPECT_EQ(n.imports, Strings{"ACCEPT_ALL"});
  EXPECT_EQ(n.auth_key, "$9$abc");
  EXPECT_EQ(n.peer_as, 64600u);
  EXPECT_FALSE(n.deactivated);
  EXPECT_EQ(n.lines, (Strings{"description \"Transit A\"", "export TRANSIT-A-EXPORT", "import ACCEPT_ALL",
                              "authentication-key \"$9$abc\"", "peer-as 64600", "remove-private"}));
  EXPECT_TRUE(c.group_lines.empty());
}

TEST(ParseDisplaySet, DeactivateLines) {
  LiveConfig c = parse_display_set(
      "set protocols bgp group PEERS neighbor 198.51.100.7 peer-as 65001\n"
      "deactivate protocols bgp group PEERS neighbor 198.51.100.7\n"
      "set protocols bgp group PEERS neighbor 198.51.100.7 export PEER-EXPORT\n"
      "activate protocols bgp group PEERS neighbor 198.51.100.7\n"
      "deactivate protocols bgp group PEERS neighbor 198.51.100.8 export X\n");
  const LiveNeighbor& n = c.neighbors.at("PEERS|198.51.100.7");
  EXPECT_TRUE(n.deactivated);  // "activate" never clears it
  EXPECT_EQ(n.lines, (Strings{"peer-as 65001", "export PEER-EXPORT"}));
  const LiveNeighbor& other = c.neighbors.at("PEERS|198.51.100.8");
  EXPECT_FALSE(other.deactivated);  // a deactivated statement is read as set
  EXPECT_EQ(other.exports, Strings{"X"});
}

TEST(ParseDisplaySet, OnlyManagedGroupsAndBgp) {
  LiveConfig c = parse_display_set(
      "set protocols bgp group TRANSIT neighbor 192.0.2.1 peer-as 1\n"
      "set protocols ospf area 0 interface lo0\n"
      "set protocols bgp group CUSTOMERS type external\n"
      "set protocols bgp group CUSTOMERS-6\n"
      "set protocols bgp group PEERS neighbor\n"
      "set protocols bgp group PEERS-6 neighbor 2001:db8::1 peer-as 12abc\n"
      "set protocols bgp group PEERS-6 neighbor 2001:db8::2 peer-as x\n");
  EXPECT_EQ(c.neighbors.size(), 2u);
  EXPECT_EQ(c.group_lines.at("CUSTOMERS"), Strings{"type external"});
  EXPECT_EQ(c.group_lines.at("CUSTOMERS-6"), Strings{});
  EXPECT_EQ(c.group_lines.at("PEERS"), Strings{"neighbor"});
  EXPECT_FALSE(c.group_lines.contains("TRANSIT"));
  EXPECT_EQ(c.neighbors.at("PEERS-6|2001:db8::1").peer_as, 12u);
  EXPECT_EQ(c.neighbors.at("PEERS-6|2001:db8::2").peer_as, 0u);
}

TEST(ParseDisplaySet, PolicyOptions) {
  LiveConfig c = parse_display_set(
      "set policy-options prefix-list EMPTY\n"
      "set policy-options prefix-list AS-64500 192.0.2.0/24\n"
      "set policy-options prefix-list AS-64500 10.0.0.0/8\n"
      "set policy-options prefix-list AS-64500 192.0.2.0/24\n"
      "set policy-options prefix-list AS-64500\n"
      "set policy-options policy-statement ACCEPT_ALL term 1 then accept\n"
      "set policy-options policy-statement NOTHING\n"
      "set policy-options as-path 64500 \"^64500$\"\n"
      "set policy-options as-path SPACED \"^64500 .*$\"\n"
      "set policy-options as-path SPACED \"^1$\"\n"
      "set policy-options community CUSTOMER_ROUTES members target:65550L:100\n"
      "set policy-options community CUSTOMER_ROUTES members target:65550L:101\n"
      "set policy-options community NO-MEMBERS invert-match\n"
      "set policy-options condition X\n");
  EXPECT_EQ(c.prefix_lists.at("EMPTY"), Strings{});
  EXPECT_EQ(c.prefix_lists.at("AS-64500"), (Strings{"192.0.2.0/24", "10.0.0.0/8", "192.0.2.0/24"}));
  EXPECT_EQ(c.policies.at("ACCEPT_ALL"), Strings{"term 1 then accept"});
  EXPECT_EQ(c.policies.at("NOTHING"), Strings{});
  EXPECT_EQ(c.as_paths.at("64500"), "^64500$");
  EXPECT_EQ(c.as_paths.at("SPACED"), "^1$");
  EXPECT_EQ(c.communities.at("CUSTOMER_ROUTES"), (Strings{"target:65550L:100", "target:65550L:101"}));
  EXPECT_FALSE(c.communities.contains("NO-MEMBERS"));
}

TEST(ParseDisplaySet, DiscardRoutes) {
  LiveConfig c = parse_display_set(
      "set routing-options static route 192.0.2.0/24 discard\n"
      "set routing-options rib inet6.0 static route 2001:db8::/32 discard\n"
      "set routing-options static route 198.51.100.0/24 next-hop 192.0.2.1\n"
      "set routing-options rib inet6.0\n"
      "set routing-options static route discard\n"
      "set routing-options router-id 192.0.2.1\n");
  EXPECT_EQ(c.static_discards, (std::set<std::string>{"192.0.2.0/24", "2001:db8::/32"}));
}

TEST(ParseDisplaySet, NeighborsInGroupSortsAsText) {
  LiveConfig c = parse_display_set(
      "set protocols bgp group PEERS neighbor 192.0.2.9 peer-as 1\n"
      "set protocols bgp group PEERS neighbor 192.0.2.10 peer-as 2\n"
      "set protocols bgp group PEERS-6 neighbor 2001:db8::1 peer-as 3\n");
  auto peers = c.neighbors_in_group("PEERS");
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0]->ip, "192.0.2.10");
  EXPECT_EQ(peers[1]->ip, "192.0.2.9");
}

// Router output of any shape is read without failing.
TEST(ParseDisplaySet, HostileText) {
  std::string text = "set\nset protocols\nset protocols bgp\nset protocols bgp group\n\"\"\"\nset \"\n";
  text += "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 99999999999999999999\n";
  text += "set protocols bgp group UPSTREAM neighbor 192.0.2.1 description\n";
  text += std::string(1, '\0') + "set policy-options prefix-list X\n";
  text += std::string(100000, 'x');
  LiveConfig c = parse_display_set(text);
  EXPECT_EQ(c.neighbors.at("UPSTREAM|192.0.2.1").peer_as, 0u);
  EXPECT_EQ(c.neighbors.at("UPSTREAM|192.0.2.1").description, "");
}

// Lines assembled from the reader's own words in random order, quotes and
// blanks included, never fail and keep every record inside the managed groups.
TEST(ParseDisplaySet, RandomLinesOfItsOwnWords) {
  const std::vector<std::string> words = {"set", "deactivate", "activate", "protocols", "bgp", "group", "UPSTREAM",
                                          "PEERS-6", "neighbor", "192.0.2.1", "peer-as", "description", "\"",
                                          "\"a b\"", "export", "import", "authentication-key", "policy-options",
                                          "prefix-list", "as-path", "community", "members", "routing-options",
                                          "rib", "static", "route", "discard", "", "\r", "\t", "65000"};
  std::mt19937 rng(11);
  std::string text;
  for (int line = 0; line < 5000; ++line) {
    const int n = 1 + static_cast<int>(rng() % 10);
    for (int w = 0; w < n; ++w) text += (w ? " " : "") + words[rng() % words.size()];
    text += '\n';
  }
  LiveConfig c = parse_display_set(text);
  for (const auto& [key, n] : c.neighbors) {
    EXPECT_TRUE(is_managed_group(n.group)) << key;
    EXPECT_EQ(key, n.key());
  }
  for (const auto& [group, lines] : c.group_lines) EXPECT_TRUE(is_managed_group(group)) << group;
}

}  // namespace
}  // namespace cvbgp::routerbgp
