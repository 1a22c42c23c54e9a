#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "routerbgp/apply_commands.hpp"
#include "routerbgp/desired.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

Upstream transit_a() {
  return {.name = "Transit A", .policy_name = "TRANSIT-A", .peer_asn = 64600, .neighbor_v4 = "192.0.2.1",
          .neighbor_v6 = "2001:db8::1", .enabled_v4 = true, .enabled_v6 = true};
}

TEST(Generate, EmptyIntentHoldsOnlyEnsuredObjects) {
  Desired d = generate(Intent{});
  EXPECT_TRUE(d.prefix_lists.empty());
  EXPECT_TRUE(d.policies.empty());
  EXPECT_TRUE(d.as_paths.empty());
  EXPECT_TRUE(d.neighbors.empty());
  EXPECT_TRUE(d.static_discards.empty());
  EXPECT_TRUE(d.external_policies.empty());
  EXPECT_EQ(d.ensure_policies.size(), 6u);
  EXPECT_EQ(d.ensure_group_lines.size(), 6u);
  EXPECT_EQ(d.ensure_prefix_lists.at("BOGON-LIST").size(), 14u);
  EXPECT_EQ(d.ensure_communities.at("CUSTOMER_ROUTES"), Strings{"target:65550L:100"});
  EXPECT_EQ(d.ensure_policies.at("EXPORT-DEFAULT-V6"),
            (Strings{"term DEFAULT-ROUTE from route-filter ::/0 exact", "term DEFAULT-ROUTE then accept",
                     "term REJECT-ALL then reject"}));
  EXPECT_EQ(d.ensure_group_lines.at("UPSTREAM6"),
            (Strings{"type external", "import ACCEPT_ALL", "family inet6 unicast loops 2"}));
}

TEST(Generate, CommunitiesCarryTheLocalASN) {
  Desired d = generate(Intent{.local_asn = 64500});
  EXPECT_EQ(d.ensure_communities.at("CUSTOMER_ROUTES"), Strings{"target:64500L:100"});
  EXPECT_EQ(d.ensure_communities.at("PEER_ROUTES"), Strings{"target:64500L:200"});
  EXPECT_EQ(d.ensure_communities.at("INTERNAL_ROUTES"), Strings{"target:64500L:300"});
}

TEST(Generate, UpstreamGolden) {
  Intent i{.local_asn = 65550};
  Upstream u = transit_a();
  u.md5_v4 = "s3cret";
  u.enabled_v6 = false;
  u.prepends = {{"PREPEND-ONE", "^64600$", 1}, {"PREPEND-THREE", "^64601 .*$", 3}};
  u.export_communities = {"CUSTOMER_ROUTES", "BLACKHOLE", "INTERNAL_ROUTES"};
  i.upstreams = {u};
  Desired d = generate(i);

  EXPECT_EQ(d.policies.at("TRANSIT-A-EXPORT"),
            (Strings{"term ALLOW_CV from prefix-list CORV", "term ALLOW_CV then accept",
                     "term PREPEND_PREPEND-ONE from as-path PREPEND-ONE",
                     "term PREPEND_PREPEND-ONE then as-path-prepend 65550",
                     "term PREPEND_PREPEND-THREE from as-path PREPEND-THREE",
                     "term PREPEND_PREPEND-THREE then as-path-prepend \"65550 65550 65550\"",
                     "term CUSTOMERS from community CUSTOMER_ROUTES", "term CUSTOMERS then accept",
                     "term C-BLACKHOLE from community BLACKHOLE", "term C-BLACKHOLE then accept",
                     "term INTERNAL from community INTERNAL_ROUTES", "term INTERNAL then accept",
                     "term REJECT_ALL then reject"}));
  EXPECT_EQ(d.policies.at("TRANSIT-A-EXPORT-6")[0], "term ALLOW_CV from prefix-list CORV6");
  EXPECT_EQ(d.as_paths, (std::map<std::string, std::string>{{"PREPEND-ONE", "^64600$"},
                                                             {"PREPEND-THREE", "^64601 .*$"}}));

  const LiveNeighbor& v4 = d.neighbors.at("UPSTREAM|192.0.2.1");
  EXPECT_EQ(v4.lines, (Strings{"description \"Transit A\"", "export TRANSIT-A-EXPORT", "remove-private",
                               "authentication-key \"s3cret\"", "peer-as 64600"}));
  EXPECT_EQ(v4.description, "Transit A");
  EXPECT_EQ(v4.auth_key, "s3cret");
  EXPECT_FALSE(v4.deactivated);
  const LiveNeighbor& v6 = d.neighbors.at("UPSTREAM6|2001:db8::1");
  EXPECT_TRUE(v6.deactivated);
  EXPECT_EQ(v6.exports, Strings{"TRANSIT-A-EXPORT-6"});
  EXPECT_TRUE(v6.imports.empty());
}

// Two ALLOW_CV lines, two lines per default community, the closing reject.
TEST(Generate, DefaultUpstreamPolicies) {
  Intent i;
  i.upstreams = {transit_a()};
  Desired d = generate(i);
  const Strings tail = {"term CUSTOMERS from community CUSTOMER_ROUTES", "term CUSTOMERS then accept",
                        "term INTERNAL from community INTERNAL_ROUTES", "term INTERNAL then accept",
                        "term REJECT_ALL then reject"};
  Strings v4 = {"term ALLOW_CV from prefix-list CORV", "term ALLOW_CV then accept"};
  Strings v6 = {"term ALLOW_CV from prefix-list CORV6", "term ALLOW_CV then accept"};
  v4.insert(v4.end(), tail.begin(), tail.end());
  v6.insert(v6.end(), tail.begin(), tail.end());
  EXPECT_EQ(d.policies.at("TRANSIT-A-EXPORT"), v4);
  EXPECT_EQ(d.policies.at("TRANSIT-A-EXPORT-6"), v6);
  EXPECT_EQ(d.policies.size(), 2u);
}

TEST(Generate, ExternalPolicyReplacesTheGeneratedOne) {
  Intent i;
  Upstream u = transit_a();
  u.external_policy_v4 = "MY-EXPORT";
  u.prepends = {{"PREPEND-A", "^1$", 2}};
  i.upstreams = {u};
  Desired d = generate(i);
  EXPECT_FALSE(d.policies.contains("TRANSIT-A-EXPORT"));
  EXPECT_TRUE(d.policies.contains("TRANSIT-A-EXPORT-6"));
  EXPECT_EQ(d.external_policies, std::set<std::string>{"MY-EXPORT"});
  EXPECT_EQ(d.neighbors.at("UPSTREAM|192.0.2.1").exports, Strings{"MY-EXPORT"});
  EXPECT_TRUE(d.as_paths.contains("PREPEND-A"));  // kept without a generated policy
}

TEST(Generate, DescriptionQuoting) {
  struct Case {
    std::string name, description;
    const char* want;  // first neighbour line of an upstream
  };
  const Case cases[] = {
      {"Transit A", "", "description \"Transit A\""},
      {"X", "TransitA", "description TransitA"},
      {"X", "o'neil", "description \"o'neil\""},
      {"", "", "export TRANSIT-A-EXPORT"},  // no description line without a value
  };
  for (const auto& c : cases) {
    Intent i;
    Upstream u = transit_a();
    u.name = c.name;
    u.description = c.description;
    i.upstreams = {u};
    EXPECT_EQ(generate(i).neighbors.at("UPSTREAM|192.0.2.1").lines.front(), c.want) << c.name << "/" << c.description;
  }
  Intent i;
  i.peers = {{.kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}, .enabled = true}};
  EXPECT_EQ(generate(i).neighbors.at("CUSTOMERS|192.0.2.9").lines,
            (Strings{"import BLOCK-BOGON", "import AS-64500-IMPORT", "export EXPORT-FULL", "peer-as 64500"}));
}

TEST(Generate, ImportPrefixLengthRanges) {
  struct Case {
    const char* prefix;
    int max_len;
    const char* range;
  };
  const Case cases[] = {
      {"198.51.100.0/22", 0, "/22-/24"}, {"2001:db8::/32", 0, "/32-/48"}, {"192.0.2.0/24", 20, "/24-/24"},
      {"192.0.2.0/24", 28, "/24-/28"},   {"192.0.2.0/25", 0, "/25-/25"},
  };
  for (const auto& c : cases) {
    Intent i;
    Peer p{.kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}};
    p.import_v4 = {{.prefix = c.prefix, .max_len = c.max_len}};
    i.peers = {p};
    EXPECT_EQ(generate(i).policies.at("AS-64500-IMPORT")[0],
              std::string("term 1 from route-filter ") + c.prefix + " prefix-length-range " + c.range)
        << c.prefix;
  }
  EXPECT_EQ(prefix_len("192.0.2.0/24x"), 24);
  EXPECT_EQ(prefix_len("192.0.2.0"), 0);
  EXPECT_EQ(prefix_len("192.0.2.0/"), 0);
}

TEST(Generate, PeerPoliciesAndLists) {
  Intent i;
  Peer p{.name = "Peer B", .kind = "peer", .asn = 65001, .neighbors_v4 = {"192.0.2.9"}, .md5 = "k", .enabled = false};
  p.import_v4 = {{.prefix = "192.0.2.0/24"}, {.prefix = "192.0.2.0/24", .max_len = 26}};
  Peer only_imports{.kind = "customer", .asn = 64500, .import_v6 = {{.prefix = "2001:db8::/32"}}};
  i.peers = {p, only_imports};
  Desired d = generate(i);
  EXPECT_EQ(d.policies.at("AS-65001-IMPORT"),
            (Strings{"term 1 from route-filter 192.0.2.0/24 prefix-length-range /24-/24",
                     "term 1 then community add PEER_ROUTES", "term 1 then accept",
                     "term 2 from route-filter 192.0.2.0/24 prefix-length-range /24-/26",
                     "term 2 then community add PEER_ROUTES", "term 2 then accept", "term 999 then reject"}));
  EXPECT_EQ(d.prefix_lists.at("AS-65001"), Strings{"192.0.2.0/24"});
  EXPECT_EQ(d.policies.at("AS-64500-IMPORT-6")[1], "term 1 then community add CUSTOMER_ROUTES");
  EXPECT_EQ(d.prefix_lists.at("AS-64500-6"), Strings{"2001:db8::/32"});
  EXPECT_FALSE(d.policies.contains("AS-64500-IMPORT"));

  const LiveNeighbor& n = d.neighbors.at("PEERS|192.0.2.9");
  EXPECT_EQ(n.lines, (Strings{"description \"Peer B\"", "import BLOCK-BOGON", "import AS-65001-IMPORT",
                              "authentication-key \"k\"", "export PEER-EXPORT", "peer-as 65001"}));
  EXPECT_TRUE(n.deactivated);
  EXPECT_EQ(n.imports, (Strings{"BLOCK-BOGON", "AS-65001-IMPORT"}));
  EXPECT_TRUE(d.policies.contains("PEER-EXPORT"));
  EXPECT_FALSE(d.policies.contains("PEER-EXPORT-6"));  // no IPv6 neighbour exports it
}

TEST(Generate, NeighbourWithoutImportsRejectsEverything) {
  Intent i;
  i.peers = {{.kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}}};
  Desired d = generate(i);
  EXPECT_EQ(d.policies.at("AS-64500-IMPORT"), Strings{"term 999 then reject"});
  EXPECT_EQ(d.prefix_lists.at("AS-64500"), Strings{});
}

TEST(Generate, ExportModes) {
  struct Case {
    const char* kind;
    const char* mode;
    const char* v4;
    const char* v6;
    bool peer_export;
  };
  const Case cases[] = {
      {"customer", "", "EXPORT-FULL", "EXPORT-FULL", false},
      {"peer", "", "PEER-EXPORT", "PEER-EXPORT-6", true},
      {"customer", "peer", "PEER-EXPORT", "PEER-EXPORT-6", true},
      {"peer", "full", "EXPORT-FULL", "EXPORT-FULL", false},
      {"customer", "default", "EXPORT-DEFAULT", "EXPORT-DEFAULT-V6", false},
      {"customer", "partial", "EXPORT-PARTIAL", "EXPORT-PARTIAL", false},
  };
  for (const auto& c : cases) {
    Intent i;
    i.peers = {{.kind = c.kind, .asn = 64500, .neighbors_v4 = {"192.0.2.9"}, .neighbors_v6 = {"2001:db8::9"},
                .export_mode = c.mode}};
    Desired d = generate(i);
    const std::string g = i.peers[0].group(), g6 = i.peers[0].group6();
    EXPECT_EQ(d.neighbors.at(g + "|192.0.2.9").exports, Strings{c.v4}) << c.kind << "/" << c.mode;
    EXPECT_EQ(d.neighbors.at(g6 + "|2001:db8::9").exports, Strings{c.v6}) << c.kind << "/" << c.mode;
    EXPECT_EQ(d.policies.contains("PEER-EXPORT"), c.peer_export) << c.kind << "/" << c.mode;
    EXPECT_EQ(d.policies.contains("PEER-EXPORT-6"), c.peer_export) << c.kind << "/" << c.mode;
  }
}

TEST(Generate, LaterWritesReplaceEarlierOnes) {
  Intent i;
  Upstream a = transit_a(), b = transit_a();
  b.neighbor_v4 = "192.0.2.2";
  b.neighbor_v6 = "";
  b.export_prefix_list_v4 = "OTHER";
  i.upstreams = {a, b};
  i.prefix_lists = {{.name = "AS-64500", .prefixes = {"10.0.0.0/8"}}};
  i.peers = {{.kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}, .import_v4 = {{.prefix = "192.0.2.0/24"}}}};
  Desired d = generate(i);
  EXPECT_EQ(d.policies.at("TRANSIT-A-EXPORT")[0], "term ALLOW_CV from prefix-list OTHER");
  EXPECT_EQ(d.prefix_lists.at("AS-64500"), Strings{"192.0.2.0/24"});
}

TEST(Generate, AdvertisedListsGetDiscardRoutes) {
  Intent i;
  i.prefix_lists = {{.name = "CORV", .prefixes = {"192.0.2.0/24"}, .advertise = true},
                    {.name = "OTHER", .prefixes = {"198.51.100.0/24"}}};
  Desired d = generate(i);
  EXPECT_EQ(d.static_discards, std::set<std::string>{"192.0.2.0/24"});
  EXPECT_EQ(d.prefix_lists.size(), 2u);  // managed whether advertised or not
}

// With 999 or more imports the numbered terms skip 999, so the closing
// catch-all reject is never merged into an accepting term.
TEST(Generate, ThousandImportsKeepTheirFinalReject) {
  Intent i;
  Peer p{.kind = "customer", .asn = 64500, .neighbors_v4 = {"192.0.2.9"}};
  for (int n = 0; n < 1000; ++n)
    p.import_v4.push_back({.prefix = "10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".0/24"});
  i.peers = {p};
  const Strings lines = generate(i).policies.at("AS-64500-IMPORT");
  ASSERT_EQ(lines.size(), 3001u);
  EXPECT_EQ(lines.back(), "term 999 then reject");
  std::size_t term999 = 0;
  for (const auto& l : lines) term999 += l.starts_with("term 999 ");
  EXPECT_EQ(term999, 1u);
  EXPECT_EQ(lines[3 * 997], "term 998 from route-filter 10.3.229.0/24 prefix-length-range /24-/24");
  EXPECT_EQ(lines[3 * 998], "term 1000 from route-filter 10.3.230.0/24 prefix-length-range /24-/24");
  EXPECT_EQ(lines[3 * 999 + 2], "term 1001 then accept");
}

// The same intent in any input order gives byte-identical commands.
TEST(Generate, DeterministicUnderShuffledInput) {
  Intent i{.local_asn = 64500};
  i.prefix_lists = {{.name = "CORV", .prefixes = {"192.0.2.0/24"}, .advertise = true},
                    {.name = "CORV6", .prefixes = {"2001:db8::/32"}, .advertise = true}};
  for (int n = 0; n < 6; ++n) {
    Upstream u = transit_a();
    u.policy_name = "TRANSIT-" + std::to_string(n);
    u.neighbor_v4 = "192.0.2." + std::to_string(10 + n);
    u.neighbor_v6 = "2001:db8::" + std::to_string(10 + n);
    u.prepends = {{"PREPEND-" + std::to_string(n), "^" + std::to_string(n) + "$", n % 3 + 1}};
    i.upstreams.push_back(u);
    i.peers.push_back({.kind = n % 2 ? "peer" : "customer", .asn = 65000u + n,
                       .neighbors_v4 = {"198.51.100." + std::to_string(n)},
                       .import_v4 = {{.prefix = "203.0.113.0/24"}}, .enabled = true});
  }
  auto commands = [](const Intent& intent) {
    return apply_differences(diff(LiveConfig{}, std::make_shared<const Desired>(generate(intent))));
  };
  const Strings want = commands(i);
  ASSERT_FALSE(want.empty());
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    Intent shuffled = i;
    std::shuffle(shuffled.upstreams.begin(), shuffled.upstreams.end(), rng);
    std::shuffle(shuffled.peers.begin(), shuffled.peers.end(), rng);
    std::shuffle(shuffled.prefix_lists.begin(), shuffled.prefix_lists.end(), rng);
    EXPECT_EQ(commands(shuffled), want) << "round " << round;
    EXPECT_EQ(generate(shuffled).neighbors, generate(i).neighbors);
  }
}

}  // namespace
}  // namespace cvbgp::routerbgp
