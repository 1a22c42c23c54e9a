#include <gtest/gtest.h>

#include "routerbgp/adopt.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

TEST(Adopt, UpstreamTakesTheFirstAddressAsText) {
  LiveConfig live = parse_display_set(
      "set protocols bgp group UPSTREAM neighbor 192.0.2.9 peer-as 64600\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.9 description \"Second\"\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.10 peer-as 64600\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.10 description \"Transit A\"\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.10 export TRANSIT-A-EXPORT\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.10 authentication-key \"$9$abc\"\n"
      "deactivate protocols bgp group UPSTREAM neighbor 192.0.2.10\n"
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 peer-as 64600\n"
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 description \"V6 side\"\n"
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 export OTHER-6\n");
  auto u = adopt_upstream(live, 64600);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->neighbor_v4, "192.0.2.10");
  EXPECT_EQ(u->description, "Transit A");
  EXPECT_EQ(u->name, "Transit A");
  EXPECT_EQ(u->md5_v4, "$9$abc");
  EXPECT_FALSE(u->enabled_v4);
  EXPECT_TRUE(u->enabled_v6);
  EXPECT_EQ(u->external_policy_v4, "TRANSIT-A-EXPORT");
  EXPECT_EQ(u->external_policy_v6, "OTHER-6");
  EXPECT_EQ(u->policy_name, "TRANSIT-A");  // the IPv4 side decides
  EXPECT_EQ(u->neighbor_v6, "2001:db8::1");
  EXPECT_FALSE(adopt_upstream(live, 64601));
}

TEST(Adopt, UpstreamNames) {
  struct Case {
    const char* what;
    const char* live;
    const char* name;
    const char* policy;
  };
  const Case cases[] = {
      {"only IPv6, -EXPORT-6 policy",
       "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 peer-as 1\n"
       "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 export TRANSIT-A-EXPORT-6\n",
       "TRANSIT-A", "TRANSIT-A"},
      {"-6 policy", "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 1\n"
                    "set protocols bgp group UPSTREAM neighbor 192.0.2.1 export TRANSIT-B-6\n",
       "TRANSIT-B", "TRANSIT-B"},
      {"neither policy nor description", "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 1\n", "",
       "ADOPTED"},
      {"description from the IPv6 side",
       "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 1\n"
       "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 peer-as 1\n"
       "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 description six\n",
       "six", "ADOPTED"},
  };
  for (const auto& c : cases) {
    auto u = adopt_upstream(parse_display_set(c.live), 1);
    ASSERT_TRUE(u) << c.what;
    EXPECT_EQ(u->name, c.name) << c.what;
    EXPECT_EQ(u->policy_name, c.policy) << c.what;
  }
  EXPECT_EQ(strip_export_suffix("X-EXPORT-6"), "X");
  EXPECT_EQ(strip_export_suffix("X-6-EXPORT"), "X-6");
  EXPECT_EQ(strip_export_suffix("PLAIN"), "PLAIN");
}

TEST(Adopt, PeerExportModes) {
  struct Case {
    const char* exports;
    const char* mode;
  };
  const Case cases[] = {
      {"CUSTOM EXPORT-PARTIAL", "partial"}, {"EXPORT-FULL", "full"},       {"PEER-EXPORT-6", "peer"},
      {"EXPORT-DEFAULT-V6 EXPORT-FULL", "default"}, {"CUSTOM", ""},         {"", ""},
  };
  for (const auto& c : cases) {
    std::string live = "set protocols bgp group PEERS neighbor 192.0.2.9 peer-as 65001\n";
    for (const auto& e : split_fields(c.exports))
      live += "set protocols bgp group PEERS neighbor 192.0.2.9 export " + e + "\n";
    auto p = adopt_peer(parse_display_set(live), 65001, "peer");
    ASSERT_TRUE(p) << c.exports;
    EXPECT_EQ(p->export_mode, c.mode) << c.exports;
    EXPECT_EQ(p->kind, "peer");
  }
}

TEST(Adopt, PeerSessionsThatDisagreeOnKeyOrState) {
  const std::string a = "set protocols bgp group PEERS neighbor 192.0.2.9 ";
  const std::string b = "set protocols bgp group PEERS-6 neighbor 2001:db8::9 ";
  const std::string c = "set protocols bgp group PEERS neighbor 192.0.2.10 ";
  const std::string same = a + "peer-as 65001\n" + b + "peer-as 65001\n" + c + "peer-as 65001\n";
  struct Case {
    const char* what;
    std::string extra;
    Strings split;  // "group ip", empty when they agree
  };
  const Case cases[] = {
      {"none keyed, all active", "", {}},
      {"same key everywhere", a + "authentication-key \"$9$k\"\n" + b + "authentication-key \"$9$k\"\n" + c +
                                  "authentication-key \"$9$k\"\n",
       {}},
      {"key on one", b + "authentication-key \"$9$k\"\n", {"PEERS 192.0.2.10", "PEERS 192.0.2.9", "PEERS-6 2001:db8::9"}},
      {"one deactivated", "deactivate protocols bgp group PEERS neighbor 192.0.2.10\n",
       {"PEERS 192.0.2.10", "PEERS 192.0.2.9", "PEERS-6 2001:db8::9"}},
      // Another AS's sessions and the customer groups are not compared.
      {"other groups", "set protocols bgp group CUSTOMERS neighbor 192.0.2.50 peer-as 65001\n"
                       "set protocols bgp group CUSTOMERS neighbor 192.0.2.50 authentication-key \"$9$x\"\n"
                       "set protocols bgp group PEERS neighbor 192.0.2.60 peer-as 65009\n"
                       "deactivate protocols bgp group PEERS neighbor 192.0.2.60\n",
       {}},
  };
  for (const auto& k : cases) {
    auto live = parse_display_set(same + k.extra);
    Strings got;
    for (const auto* n : peer_disagreement(live, 65001, "peer")) got.push_back(n->group + " " + n->ip);
    EXPECT_EQ(got, k.split) << k.what;
  }
}

TEST(Adopt, CustomerWithImports) {
  LiveConfig live = parse_display_set(
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 64500\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 peer-as 64500\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 description \"Cust B\"\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 authentication-key \"$9$k\"\n"
      "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9 peer-as 64500\n"
      "set protocols bgp group PEERS neighbor 192.0.2.77 peer-as 64500\n"
      "set policy-options prefix-list AS-64500 192.0.2.0/24\n"
      "set policy-options prefix-list AS-64500 198.51.100.0/24\n"
      "set policy-options prefix-list AS-64500-6 2001:db8::/32\n");
  auto p = adopt_peer(live, 64500, "transit");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, "customer");
  EXPECT_EQ(p->name, "Cust B");
  EXPECT_EQ(p->md5, "$9$k");
  EXPECT_TRUE(p->enabled);
  EXPECT_EQ(p->neighbors_v4, (Strings{"192.0.2.10", "192.0.2.9"}));
  EXPECT_EQ(p->neighbors_v6, Strings{"2001:db8::9"});
  EXPECT_EQ(p->import_v4, (std::vector<ImportPrefix>{{.prefix = "192.0.2.0/24", .source = "manual"},
                                                      {.prefix = "198.51.100.0/24", .source = "manual"}}));
  EXPECT_EQ(p->import_v6, (std::vector<ImportPrefix>{{.prefix = "2001:db8::/32", .source = "manual"}}));
  EXPECT_FALSE(adopt_peer(live, 64501, "customer"));
  EXPECT_EQ(peer_prefix_list_name(64500, true), "AS-64500-6");
}

TEST(Adopt, AdoptedIntentPassesValidate) {
  LiveConfig live = parse_display_set(
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 description \"Transit A\"\n"
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 authentication-key \"$9$dB4ZjHk.5F/\"\n"
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 peer-as 64601\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 64500\n"
      "set protocols bgp group PEERS neighbor 192.0.2.77 peer-as 64500\n"
      "set policy-options prefix-list AS-64500 192.0.2.0/24\n");
  Intent i;
  i.upstreams = {*adopt_upstream(live, 64600), *adopt_upstream(live, 64601)};
  i.peers = {*adopt_peer(live, 64500, "customer")};
  EXPECT_TRUE(i.validate()) << i.validate().error().message();
  // A customer and a peer of one AS collide in their per-AS policies.
  i.peers.push_back(*adopt_peer(live, 64500, "peer"));
  EXPECT_EQ(i.validate().error().message(), "AS64500 used by both  and  (per-AS policies collide)");
}

TEST(Adopt, LiveManagedNeighborsOrder) {
  LiveConfig live = parse_display_set(
      "set protocols bgp group PEERS neighbor 192.0.2.1 peer-as 1\n"
      "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::1 peer-as 1\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.9 peer-as 1\n"
      "set protocols bgp group CUSTOMERS neighbor 192.0.2.10 peer-as 1\n");
  Strings keys;
  for (const auto* n : live_managed_neighbors(live)) keys.push_back(n->key());
  EXPECT_EQ(keys, (Strings{"CUSTOMERS|192.0.2.10", "CUSTOMERS|192.0.2.9", "CUSTOMERS-6|2001:db8::1", "PEERS|192.0.2.1"}));
}

}  // namespace
}  // namespace cvbgp::routerbgp
