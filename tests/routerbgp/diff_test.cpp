#include <gtest/gtest.h>

#include "routerbgp/differences.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

Differences diff_text(std::string_view live, const Desired& desired) {
  return diff(parse_display_set(live), std::make_shared<const Desired>(desired));
}

Desired customer_64500(std::optional<RetiredSet> retired = {}) {
  Intent i;
  i.peers = {{.name = "B", .kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"},
              .import_v4 = {{.prefix = "192.0.2.0/24"}, {.prefix = "198.51.100.0/24"}}, .enabled = true}};
  i.retired = std::move(retired);
  return generate(i);
}

// The router side of customer_64500 as the generated lines create it.
constexpr std::string_view kCustomerLive =
    "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 description B\n"
    "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 import BLOCK-BOGON\n"
    "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 import AS-64500-IMPORT\n"
    "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 export EXPORT-FULL\n"
    "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 64500\n";

TEST(Diff, PrefixLists) {
  struct Case {
    const char* what;
    const char* live;
    Strings add, modify, remove;
  };
  const Strings base_add = {"BOGON-LIST"};
  const Case cases[] = {
      {"missing per-AS list is added", "", {"AS-64500", "BOGON-LIST"}, {}, {}},
      {"same entries in another order are replaced",
       "set policy-options prefix-list AS-64500 198.51.100.0/24\nset policy-options prefix-list AS-64500 192.0.2.0/24\n",
       {"BOGON-LIST"}, {"AS-64500"}, {}},
      {"equal list is left alone",
       "set policy-options prefix-list AS-64500 192.0.2.0/24\nset policy-options prefix-list AS-64500 198.51.100.0/24\n",
       {"BOGON-LIST"}, {}, {}},
      {"unknown AS- list is deleted, other names stay, BOGON-LIST never changes",
       "set policy-options prefix-list AS-64500 192.0.2.0/24\nset policy-options prefix-list AS-64500 198.51.100.0/24\n"
       "set policy-options prefix-list AS-65001 10.0.0.0/8\nset policy-options prefix-list CUSTOMER-NETS 10.0.0.0/8\n"
       "set policy-options prefix-list BOGON-LIST 1.1.1.1/32\n",
       {}, {}, {"AS-65001"}},
  };
  for (const auto& c : cases) {
    Differences d = diff_text(c.live, customer_64500());
    EXPECT_EQ(d.add_prefix_lists, c.add) << c.what;
    EXPECT_EQ(d.modify_prefix_lists, c.modify) << c.what;
    EXPECT_EQ(d.remove_prefix_lists, c.remove) << c.what;
  }
}

TEST(Diff, PoliciesAndASPaths) {
  Intent i;
  i.upstreams = {{.name = "A", .policy_name = "TRANSIT-A", .peer_asn = 64600, .neighbor_v4 = "192.0.2.1",
                  .prepends = {{"PREPEND-A", "^64600$", 2}}, .external_policy_v4 = "MY-EXPORT", .enabled_v4 = true}};
  Desired desired = generate(i);
  Differences d = diff_text(
      "set policy-options policy-statement AS-64500-IMPORT-6 term 999 then reject\n"
      "set policy-options policy-statement TRANSIT-B-EXPORT term 1 then accept\n"
      "set policy-options policy-statement MY-EXPORT term 1 then accept\n"
      "set policy-options policy-statement BLOCK-BOGON then accept\n"
      "set policy-options policy-statement PEER-EXPORT term 1 then accept\n"
      "set policy-options as-path 64500 \"^64500$\"\n"
      "set policy-options as-path PREPEND-TRANSIT \"^1$\"\n"
      "set policy-options as-path PREPEND-A \"^64601$\"\n",
      desired);
  EXPECT_EQ(d.remove_policies, Strings{"AS-64500-IMPORT-6"});
  EXPECT_EQ(d.add_policies, (Strings{"ACCEPT_ALL", "EXPORT-DEFAULT", "EXPORT-DEFAULT-V6", "EXPORT-FULL",
                                     "EXPORT-PARTIAL"}));  // BLOCK-BOGON exists: left as it is
  EXPECT_TRUE(d.modify_policies.empty());
  EXPECT_EQ(d.remove_as_paths, Strings{"64500"});
  EXPECT_EQ(d.modify_as_paths, Strings{"PREPEND-A"});
  EXPECT_TRUE(d.add_as_paths.empty());
}

TEST(Diff, RetiredObjects) {
  RetiredSet r{.neighbors = {{"UPSTREAM", {"192.0.2.1", "192.0.2.77"}}},
               .policies = {"TRANSIT-A-EXPORT", "MY-EXPORT", "AS-64500-IMPORT"},
               .prefix_lists = {"CORV", "CORV6", "BOGON-LIST", "OLD-LIST", "AS-64500"},
               .as_paths = {"PREPEND-TRANSIT"},
               .discards = {"192.0.2.0/24", "203.0.113.0/24"}};
  Desired desired = customer_64500(r);
  desired.external_policies.insert("MY-EXPORT");
  desired.static_discards.insert("203.0.113.0/24");
  Differences d = diff_text(
      std::string(kCustomerLive) +
          "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600\n"
          "set policy-options policy-statement TRANSIT-A-EXPORT term 1 then accept\n"
          "set policy-options policy-statement MY-EXPORT term 1 then accept\n"
          "set policy-options prefix-list CORV 192.0.2.0/24\nset policy-options prefix-list CORV6 2001:db8::/32\n"
          "set policy-options prefix-list BOGON-LIST 0.0.0.0/8\nset policy-options prefix-list OLD-LIST 10.0.0.0/8\n"
          "set policy-options as-path PREPEND-TRANSIT \"^1$\"\n"
          "set routing-options static route 192.0.2.0/24 discard\n"
          "set routing-options static route 203.0.113.0/24 discard\n",
      desired);
  EXPECT_EQ(d.remove_neighbors, (std::map<std::string, Strings>{{"UPSTREAM", {"192.0.2.1"}}}));
  EXPECT_EQ(d.remove_policies, Strings{"TRANSIT-A-EXPORT"});
  EXPECT_EQ(d.remove_prefix_lists, Strings{"OLD-LIST"});
  EXPECT_EQ(d.remove_as_paths, Strings{"PREPEND-TRANSIT"});
  EXPECT_EQ(d.remove_static_discards, Strings{"192.0.2.0/24"});
  EXPECT_TRUE(d.add_static_discards.empty());
}

TEST(Diff, Neighbours) {
  struct Case {
    const char* what;
    std::string live;
    std::string md5;  // desired key
    bool modified;
    std::size_t warnings;
  };
  const std::string with_key =
      std::string(kCustomerLive) + "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 authentication-key \"$9$xyz\"\n";
  const Case cases[] = {
      {"equal", std::string(kCustomerLive), "", false, 0},
      {"a line repeated on the router",
       "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 64500\n" + std::string(kCustomerLive), "", true, 0},
      {"only the key text differs", with_key, "secret", false, 1},
      {"key only on the router", with_key, "", true, 0},
      {"key only in the intent", std::string(kCustomerLive), "secret", true, 0},
      {"deactivated on the router",
       std::string(kCustomerLive) + "deactivate protocols bgp group CUSTOMERS neighbor 192.0.2.9\n", "", true, 0},
  };
  for (const auto& c : cases) {
    Intent i;
    i.peers = {{.name = "B", .kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}, .md5 = c.md5,
                .import_v4 = {{.prefix = "192.0.2.0/24"}}, .enabled = true}};
    Differences d = diff_text(c.live, generate(i));
    EXPECT_EQ(d.modify_neighbors.contains("CUSTOMERS|192.0.2.9"), c.modified) << c.what;
    EXPECT_TRUE(d.add_neighbors.empty()) << c.what;
    ASSERT_EQ(d.warnings.size(), c.warnings) << c.what;
    if (c.warnings) {
      EXPECT_EQ(d.warnings[0],
                "neighbor CUSTOMERS 192.0.2.9: MD5 key present on both sides but not comparable (router stores it "
                "encrypted); re-sync the key manually if it was changed");
    }
  }
}

TEST(Diff, LinesInAnotherOrderAreEqual) {
  LiveNeighbor a{.group = "PEERS", .ip = "192.0.2.1", .lines = {"peer-as 1", "export X"}};
  LiveNeighbor b{.group = "PEERS", .ip = "192.0.2.1", .lines = {"export X", "peer-as 1"}};
  EXPECT_TRUE(neighbor_equal(a, b));
  b.lines.push_back("export X");
  EXPECT_FALSE(neighbor_equal(a, b));
  EXPECT_FALSE(slices_equal_unordered({"a", "a", "b"}, {"a", "b", "b"}));
}

TEST(Diff, UnknownManagedNeighboursAreDeletedSortedAsText) {
  Differences d = diff_text(
      "set protocols bgp group PEERS-6 neighbor 2001:db8::1 peer-as 1\n"
      "set protocols bgp group PEERS neighbor 192.0.2.9 peer-as 1\n"
      "set protocols bgp group PEERS neighbor 192.0.2.10 peer-as 1\n",
      generate(Intent{}));
  EXPECT_EQ(d.remove_neighbors,
            (std::map<std::string, Strings>{{"PEERS", {"192.0.2.10", "192.0.2.9"}}, {"PEERS-6", {"2001:db8::1"}}}));
}

TEST(Diff, GroupLinesOnlyForAbsentGroupsInUse) {
  Intent i;
  i.peers = {{.kind = "customer", .asn = 64500, .neighbors_v6 = {"2001:db8::9"}, .enabled = true}};
  Desired desired = generate(i);
  struct Case {
    const char* what;
    const char* live;
    bool lines;
  };
  const Case cases[] = {
      {"router lacks the group", "", true},
      {"group named with nothing behind it", "set protocols bgp group CUSTOMERS-6\n", false},
      {"group holds another neighbour", "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::7 peer-as 1\n", false},
  };
  for (const auto& c : cases) {
    Differences d = diff_text(c.live, desired);
    EXPECT_EQ(d.group_lines_to_add.contains("CUSTOMERS-6"), c.lines) << c.what;
    EXPECT_EQ(d.group_lines_to_add.size(), c.lines ? 1u : 0u) << c.what;  // unused groups are not created
  }
}

TEST(Diff, EmptyIgnoresWarningsAndIsRepeatable) {
  Differences d;
  d.warnings = {"x"};
  EXPECT_TRUE(d.empty());
  d.remove_neighbors["PEERS"];
  EXPECT_FALSE(d.empty());

  const Desired desired = customer_64500();
  Differences a = diff_text(kCustomerLive, desired), b = diff_text(kCustomerLive, desired);
  EXPECT_EQ(a.add_prefix_lists, b.add_prefix_lists);
  EXPECT_EQ(a.add_policies, b.add_policies);
  EXPECT_EQ(a.add_communities, (Strings{"CUSTOMER_ROUTES", "INTERNAL_ROUTES", "PEER_ROUTES"}));
  EXPECT_EQ(a.add_communities, b.add_communities);
}

TEST(Diff, IsManagedPolicy) {
  for (const char* name : {"AS-64500-IMPORT", "AS-64500-IMPORT-6", "AS-X-IMPORT"}) EXPECT_TRUE(is_managed_policy(name)) << name;
  for (const char* name : {"PEER-EXPORT", "BLOCK-BOGON", "TRANSIT-A-EXPORT", "AS-64500", "XAS-1-IMPORT"})
    EXPECT_FALSE(is_managed_policy(name)) << name;
}

}  // namespace
}  // namespace cvbgp::routerbgp
