// The reconciler against the fake Junos router over SSH: plan, apply, re-read.
#include <gtest/gtest.h>

#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "junos/views.hpp"
#include "routerbgp/adopt.hpp"
#include "routerbgp/apply_commands.hpp"
#include "routerbgp/baseline.hpp"
#include "routerbgp/preview.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

class Convergence : public ::testing::Test {
 protected:
  Convergence() { router.add_account({.user = "ops", .password = "ops-pw"}); }

  // What the reconciler reads before every plan: three trees in set form, joined.
  std::string read_live() {
    std::string text;
    for (const char* tree : {"protocols bgp", "policy-options", "routing-options"}) {
      auto part = junos::get_config_set(client, tree);
      EXPECT_TRUE(part) << tree << ": " << part.error().message();
      if (!text.empty()) text += "\n";
      text += part.value_or("");
    }
    return text;
  }

  // As an apply does it: commit confirmed, then the commit that keeps it.
  void apply(const Strings& lines) {
    auto applied = junos::commit_confirmed(client, lines, 5);
    ASSERT_TRUE(applied.ok()) << applied.error->message();
    ASSERT_TRUE(router.confirm_pending());
    auto kept = junos::confirm_commit(client);
    ASSERT_TRUE(kept.ok()) << kept.error->message();
    EXPECT_FALSE(router.confirm_pending());
  }

  Differences plan(const Intent& intent) {
    EXPECT_TRUE(intent.validate());
    return diff(parse_display_set(read_live()), std::make_shared<const Desired>(generate(intent)));
  }

  // The router keeps keys only in their encrypted form.
  void encrypt_keys() {
    constexpr std::string_view marker = " authentication-key ";
    Strings lines = router.committed();
    for (auto& l : lines) {
      if (auto at = l.find(marker); at != std::string::npos)
        l.replace(at + marker.size(), std::string::npos, "\"$9$dB4ZjHk.5F/CtO\"");
    }
    router.load_configuration(lines);
  }

  test::FakeRouter router;
  junos::Client client{{.host = "127.0.0.1", .port = router.port(), .username = "ops", .password = "ops-pw"}};
};

Intent two_upstreams_customer_and_peer() {
  Intent i{.router_id = "r1", .local_asn = 64500};
  i.prefix_lists = {{.name = "CORV", .family = "inet", .prefixes = {"203.0.113.0/24"}, .advertise = true},
                    {.name = "CORV6", .family = "inet6", .prefixes = {"2001:db8:100::/40"}, .advertise = true}};
  i.upstreams = {
      {.id = "u1", .name = "Transit A", .policy_name = "TRANSIT-A", .peer_asn = 64600, .neighbor_v4 = "192.0.2.1",
       .neighbor_v6 = "2001:db8::1", .prepends = {{"PREPEND-A", "^64600 .*$", 3}}, .enabled_v4 = true,
       .enabled_v6 = true},
      {.id = "u2", .name = "TransitB", .policy_name = "TRANSIT-B", .peer_asn = 64700, .neighbor_v4 = "192.0.2.5",
       .enabled_v4 = true},
  };
  i.peers = {
      {.id = "c1", .name = "Customer C", .kind = "customer", .asn = 65001, .neighbors_v4 = {"198.51.100.9"},
       .md5 = "cust-secret", .import_v4 = {{.prefix = "198.51.100.0/22"}, {.prefix = "192.0.2.128/25", .max_len = 26}},
       .enabled = true},
      {.id = "p1", .name = "Peer D", .kind = "peer", .asn = 65002, .neighbors_v4 = {"198.51.100.10"},
       .neighbors_v6 = {"2001:db8::10"}, .import_v6 = {{.prefix = "2001:db8:200::/40"}}, .enabled = true},
  };
  return i;
}

TEST_F(Convergence, AppliedIntentReadsBackWithoutDifferences) {
  router.load_configuration({"set system host-name r1", "set policy-options prefix-list AS-65099 10.0.0.0/8",
                             "set protocols bgp group PEERS neighbor 192.0.2.99 peer-as 65099"});
  const Intent intent = two_upstreams_customer_and_peer();
  Differences first = plan(intent);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.remove_neighbors, (std::map<std::string, Strings>{{"PEERS", {"192.0.2.99"}}}));
  EXPECT_EQ(first.remove_prefix_lists, Strings{"AS-65099"});
  const Strings lines = apply_differences(first);

  // Previews never show a key.
  for (const auto& l : preview_commands(first)) EXPECT_EQ(l.find("cust-secret"), std::string::npos) << l;

  apply(lines);
  Differences again = plan(intent);
  EXPECT_TRUE(again.empty()) << fmt::format("{}", fmt::join(apply_differences(again), "\n"));
  EXPECT_TRUE(again.warnings.empty());

  // With the key stored encrypted, only the warning remains.
  encrypt_keys();
  Differences encrypted = plan(intent);
  EXPECT_TRUE(encrypted.empty()) << fmt::format("{}", fmt::join(apply_differences(encrypted), "\n"));
  ASSERT_EQ(encrypted.warnings.size(), 1u);
  EXPECT_TRUE(encrypted.warnings[0].starts_with("neighbor CUSTOMERS 198.51.100.9: MD5 key present on both sides"));
  EXPECT_EQ(router.committed().front(), "set system host-name r1");  // what the reconciler does not own stays
}

TEST_F(Convergence, RetiringAnUpstreamRemovesItsNeighbourPolicyAndASPath) {
  Intent intent = two_upstreams_customer_and_peer();
  apply(apply_differences(plan(intent)));

  const Upstream gone = intent.upstreams[0];
  intent.retire_upstream(gone);
  intent.upstreams.erase(intent.upstreams.begin());
  Differences d = plan(intent);
  EXPECT_EQ(d.remove_neighbors,
            (std::map<std::string, Strings>{{"UPSTREAM", {"192.0.2.1"}}, {"UPSTREAM6", {"2001:db8::1"}}}));
  EXPECT_EQ(d.remove_policies, (Strings{"TRANSIT-A-EXPORT", "TRANSIT-A-EXPORT-6"}));
  EXPECT_EQ(d.remove_as_paths, Strings{"PREPEND-A"});
  apply(apply_differences(d));

  const std::string live = read_live();
  EXPECT_EQ(live.find("TRANSIT-A"), std::string::npos) << live;
  EXPECT_EQ(live.find("192.0.2.1 "), std::string::npos) << live;
  EXPECT_NE(live.find("neighbor 192.0.2.5 export TRANSIT-B-EXPORT"), std::string::npos) << live;
  EXPECT_TRUE(plan(intent).empty());
}

TEST_F(Convergence, BaselineAppliedOnceIsEmptyTheSecondTime) {
  Baseline first = generate_baseline(read_live(), 64500, {"203.0.113.0/24"}, {"2001:db8:100::/40"});
  ASSERT_EQ(first.lines.size(), 44u);
  apply(first.lines);
  Baseline second = generate_baseline(read_live(), 64500, {"203.0.113.0/24"}, {"2001:db8:100::/40"});
  EXPECT_EQ(second.lines, Strings{});
}

TEST_F(Convergence, HandMadeNeighboursAreAdopted) {
  router.load_configuration({
      "set protocols bgp group UPSTREAM type external",
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 description \"Transit A\"",
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 export TRANSIT-A-OUT",
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 authentication-key \"$9$dB4ZjHk.5F/CtO\"",
      "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600",
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 export TRANSIT-A-OUT-6",
      "set protocols bgp group UPSTREAM6 neighbor 2001:db8::1 peer-as 64600",
      "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 description Cust",
      "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 export EXPORT-PARTIAL",
      "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 peer-as 65001",
      "set protocols bgp group PEERS-6 neighbor 2001:db8::10 description \"Peer D\"",
      "set protocols bgp group PEERS-6 neighbor 2001:db8::10 export PEER-EXPORT-6",
      "set protocols bgp group PEERS-6 neighbor 2001:db8::10 peer-as 65002",
      "set policy-options prefix-list AS-65001 198.51.100.0/22",
      "set policy-options prefix-list AS-65001 192.0.2.128/25",
  });
  const LiveConfig live = parse_display_set(read_live());

  Strings keys;
  for (const auto* n : live_managed_neighbors(live)) keys.push_back(n->key());
  EXPECT_EQ(keys, (Strings{"CUSTOMERS|198.51.100.9", "PEERS-6|2001:db8::10", "UPSTREAM|192.0.2.1",
                           "UPSTREAM6|2001:db8::1"}));

  Intent intent{.router_id = "r1"};
  auto upstream = adopt_upstream(live, 64600);
  auto customer = adopt_peer(live, 65001, "customer");
  auto peer = adopt_peer(live, 65002, "peer");
  ASSERT_TRUE(upstream && customer && peer);
  EXPECT_EQ(*upstream, (Upstream{.name = "Transit A", .policy_name = "TRANSIT-A-OUT", .peer_asn = 64600,
                                 .neighbor_v4 = "192.0.2.1", .neighbor_v6 = "2001:db8::1",
                                 .md5_v4 = "$9$dB4ZjHk.5F/CtO", .description = "Transit A",
                                 .external_policy_v4 = "TRANSIT-A-OUT", .external_policy_v6 = "TRANSIT-A-OUT-6",
                                 .enabled_v4 = true, .enabled_v6 = true}));
  EXPECT_EQ(*customer, (Peer{.name = "Cust", .kind = "customer", .asn = 65001, .description = "Cust",
                             .neighbors_v4 = {"198.51.100.9"}, .export_mode = "partial",
                             .import_v4 = {{.prefix = "198.51.100.0/22", .source = "manual"},
                                           {.prefix = "192.0.2.128/25", .source = "manual"}},
                             .enabled = true}));
  EXPECT_EQ(peer->export_mode, "peer");
  EXPECT_EQ(peer->neighbors_v6, Strings{"2001:db8::10"});
  intent.upstreams = {*upstream};
  intent.peers = {*customer, *peer};
  ASSERT_TRUE(intent.validate()) << intent.validate().error().message();

  // Adopting keeps the router's export policies: none is generated or deleted.
  Differences d = plan(intent);
  EXPECT_TRUE(d.remove_neighbors.empty());
  EXPECT_TRUE(d.remove_policies.empty());
  for (const auto& name : d.add_policies) EXPECT_FALSE(name.starts_with("TRANSIT-A")) << name;
}

// A bare hand-made upstream: no description, no export policy, no name.
TEST_F(Convergence, AdoptedBareUpstreamConverges) {
  router.load_configuration({"set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600"});
  auto upstream = adopt_upstream(parse_display_set(read_live()), 64600);
  ASSERT_TRUE(upstream);
  EXPECT_EQ(upstream->name, "");
  EXPECT_EQ(upstream->policy_name, "ADOPTED");
  Intent intent{.router_id = "r1", .upstreams = {*upstream}};
  apply(apply_differences(plan(intent)));
  Differences again = plan(intent);
  EXPECT_TRUE(again.empty()) << fmt::format("{}", fmt::join(apply_differences(again), "\n"));
}

}  // namespace
}  // namespace cvbgp::routerbgp
