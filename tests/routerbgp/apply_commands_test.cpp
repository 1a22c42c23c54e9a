#include <algorithm>

#include <gtest/gtest.h>

#include "routerbgp/apply_commands.hpp"
#include "routerbgp/preview.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

Differences plan(std::string_view live, const Intent& intent) {
  return diff(parse_display_set(live), std::make_shared<const Desired>(generate(intent)));
}

TEST(ApplyDifferences, EmptyRecordGivesNoLines) {
  Differences d;
  d.warnings = {"neighbor X: MD5 key present"};
  EXPECT_TRUE(apply_differences(d).empty());
}

TEST(ApplyDifferences, BlockOrder) {
  auto desired = std::make_shared<Desired>();
  desired->prefix_lists["AS-65001"] = {"192.0.2.0/24"};
  desired->prefix_lists["AS-65002"] = {"198.51.100.0/24"};
  desired->prefix_lists["EMPTY"] = {};
  desired->policies["AS-65001-IMPORT"] = {"term 999 then reject"};
  desired->as_paths["PREPEND-A"] = "^64600 .*$";
  desired->ensure_communities["CUSTOMER_ROUTES"] = {"target:65550L:100"};
  desired->ensure_policies["ACCEPT_ALL"] = {"term 1 then accept"};
  desired->ensure_prefix_lists["BOGON-LIST"] = {"0.0.0.0/8"};
  LiveNeighbor changed{.group = "PEERS", .ip = "192.0.2.9", .lines = {"peer-as 65001"}};
  LiveNeighbor added{.group = "CUSTOMERS", .ip = "192.0.2.10", .deactivated = true, .lines = {"peer-as 65002", "export EXPORT-FULL"}};

  Differences d;
  d.desired = desired;
  d.remove_neighbors = {{"UPSTREAM", {"192.0.2.1"}}, {"PEERS-6", {"2001:db8::10", "2001:db8::9"}}};
  d.remove_policies = {"AS-64500-IMPORT"};
  d.remove_prefix_lists = {"AS-64500"};
  d.remove_as_paths = {"64500"};
  d.remove_static_discards = {"192.0.2.0/24", "2001:db8::/32"};
  d.add_as_paths = {"PREPEND-A"};
  d.add_prefix_lists = {"AS-65001", "BOGON-LIST", "EMPTY"};
  d.add_static_discards = {"198.51.100.0/24", "2001:db8:1::/48"};
  d.add_communities = {"CUSTOMER_ROUTES"};
  d.add_policies = {"ACCEPT_ALL", "AS-65001-IMPORT", "MISSING"};
  d.modify_as_paths = {"NO-EXPR"};
  d.modify_prefix_lists = {"AS-65002"};
  d.modify_policies = {"GONE"};
  d.group_lines_to_add = {{"CUSTOMERS", {"description \"Downstream Customers IPv4\"", "family inet unicast"}}};
  d.add_neighbors = {{added.key(), added}};
  d.modify_neighbors = {{changed.key(), changed}};

  EXPECT_EQ(apply_differences(d),
            (Strings{
                "delete protocols bgp group PEERS-6 neighbor 2001:db8::10",
                "delete protocols bgp group PEERS-6 neighbor 2001:db8::9",
                "delete protocols bgp group UPSTREAM neighbor 192.0.2.1",
                "delete policy-options policy-statement AS-64500-IMPORT",
                "delete policy-options prefix-list AS-64500",
                "delete policy-options as-path 64500",
                "delete routing-options static route 192.0.2.0/24",
                "delete routing-options rib inet6.0 static route 2001:db8::/32",
                "set policy-options as-path PREPEND-A \"^64600 .*$\"",
                "set policy-options prefix-list AS-65001",
                "set policy-options prefix-list AS-65001 192.0.2.0/24",
                "set policy-options prefix-list BOGON-LIST",
                "set policy-options prefix-list BOGON-LIST 0.0.0.0/8",
                "set policy-options prefix-list EMPTY",
                "set routing-options static route 198.51.100.0/24 discard",
                "set routing-options rib inet6.0 static route 2001:db8:1::/48 discard",
                "set policy-options community CUSTOMER_ROUTES members target:65550L:100",
                "set policy-options policy-statement ACCEPT_ALL term 1 then accept",
                "set policy-options policy-statement AS-65001-IMPORT term 999 then reject",
                "delete policy-options as-path NO-EXPR",
                "set policy-options as-path NO-EXPR \"\"",
                "delete policy-options prefix-list AS-65002",
                "set policy-options prefix-list AS-65002",
                "set policy-options prefix-list AS-65002 198.51.100.0/24",
                "delete policy-options policy-statement GONE",
                "set protocols bgp group CUSTOMERS description \"Downstream Customers IPv4\"",
                "set protocols bgp group CUSTOMERS family inet unicast",
                "set protocols bgp group CUSTOMERS neighbor 192.0.2.10",
                "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 peer-as 65002",
                "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 export EXPORT-FULL",
                "deactivate protocols bgp group CUSTOMERS neighbor 192.0.2.10",
                "delete protocols bgp group PEERS neighbor 192.0.2.9",
                "set protocols bgp group PEERS neighbor 192.0.2.9",
                "set protocols bgp group PEERS neighbor 192.0.2.9 peer-as 65001",
            }));
}

TEST(ApplyDifferences, WithoutDesiredReferenceLookupsAreEmpty) {
  Differences d;
  d.add_prefix_lists = {"X"};
  d.add_policies = {"P"};
  d.add_communities = {"C"};
  EXPECT_EQ(apply_differences(d), Strings{"set policy-options prefix-list X"});
}

TEST(ApplyDifferences, DiscardRouteLines) {
  EXPECT_EQ(add_discard_route("2001:db8::/32"), "set routing-options rib inet6.0 static route 2001:db8::/32 discard");
  EXPECT_EQ(delete_discard_route("2001:db8::/32"), "delete routing-options rib inet6.0 static route 2001:db8::/32");
  EXPECT_EQ(add_discard_route("192.0.2.0/24"), "set routing-options static route 192.0.2.0/24 discard");
  EXPECT_EQ(delete_discard_route("192.0.2.0/24"), "delete routing-options static route 192.0.2.0/24");
}

// From an intent: deletions first, then list creation with its header, and a
// changed neighbour rebuilt whole after every object and group line.
TEST(ApplyDifferences, FromAnIntent) {
  Intent i;
  i.peers = {{.name = "C", .kind = "customer", .asn = 65001, .neighbors_v4 = {"192.0.2.9"}, .md5 = "k",
              .import_v4 = {{.prefix = "203.0.113.0/24"}}, .enabled = true}};
  Strings lines = apply_differences(
      plan("set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600\n"
           "set policy-options policy-statement AS-64500-IMPORT term 999 then reject\n"
           "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 65000\n",
           i));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "delete protocols bgp group UPSTREAM neighbor 192.0.2.1");
  EXPECT_EQ(lines[1], "delete policy-options policy-statement AS-64500-IMPORT");
  auto at = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("set policy-options prefix-list AS-65001"), at("set policy-options prefix-list AS-65001 203.0.113.0/24"));
  const auto rebuilt = at("delete protocols bgp group CUSTOMERS neighbor 192.0.2.9");
  ASSERT_LT(rebuilt, static_cast<long>(lines.size()));
  EXPECT_EQ(rebuilt, static_cast<long>(lines.size()) - 8);  // delete, set, six lines
  EXPECT_EQ(lines[rebuilt + 1], "set protocols bgp group CUSTOMERS neighbor 192.0.2.9");
  EXPECT_EQ(lines[rebuilt + 5], "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 authentication-key \"k\"");
}

TEST(PreviewCommands, KeysAreMasked) {
  Intent i;
  i.upstreams = {{.name = "A", .policy_name = "T", .peer_asn = 64600, .neighbor_v4 = "192.0.2.1",
                  .neighbor_v6 = "2001:db8::1", .md5_v4 = "up-secret", .md5_v6 = "six secret", .enabled_v4 = true}};
  const Differences d = plan("", i);
  const Strings lines = apply_differences(d), shown = preview_commands(d);
  ASSERT_EQ(shown.size(), lines.size());
  int masked = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    EXPECT_EQ(shown[n].find("secret"), std::string::npos) << shown[n];
    if (shown[n] != lines[n]) {
      ++masked;
      EXPECT_TRUE(shown[n].ends_with(" authentication-key \"********\"")) << shown[n];
    }
  }
  EXPECT_EQ(masked, 2);
  // Communities are route tags, not secrets.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "set policy-options community CUSTOMER_ROUTES members target:65550L:100"),
            shown.end());
}

}  // namespace
}  // namespace cvbgp::routerbgp
