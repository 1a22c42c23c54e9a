// The policy engine driving the RIB: peers that export policy can't tell
// apart share one Adj-RIB-Out and each attribute set is judged once for
// them, and what was judged is judged again when policy changes. Peers the
// policy singles out (a neighbour set, next hop self) and prefixes it reads
// still get outcomes of their own.
#include <gtest/gtest.h>

#include "policy_test_support.hpp"
#include "rib_harness.hpp"

namespace cvbgp::speaker {
namespace {

// This peer announces the routes; the two below it are the clients whose output is checked.
constexpr const char* kSource = "10.0.0.2";
constexpr const char* kFirst = "10.0.0.3";
constexpr const char* kSecond = "10.0.0.4";

// Calls with the same communities give equal attributes, so their prefixes share one attribute set
// in the RIB.
Attributes tagged(std::vector<std::uint32_t> communities) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{};
  a.next_hop = ip(kSource);
  a.local_pref = 100;
  a.communities = std::move(communities);
  return a;
}

// A failed ASSERT returns from this helper alone, so the calling test is marked failed but carries
// on.
void ok(const base::Result<void>& r) { ASSERT_TRUE(r) << r.error().message(); }

// The engine, a RIB it drives and the peers of each case.
struct World {
  // Adds a policy with one statement and then the assignment, which refers to it by name.
  void policy(PolicyDirection direction, Conditions conditions, Actions actions) {
    ok(engine.add_policy(Policy{"p", {policy::statement("p-1", std::move(conditions), std::move(actions))}}, false));
    ok(engine.add_assignment(policy::assignment(policy::kGlobal, direction, {"p"}), AssignmentMode::append));
  }
  // The source and two clients, each on a local address of its own.
  void up_all() {
    // The ASN matches the harness's own, making these iBGP sessions; being clients, they are sent
    // each other's paths by reflection. The separate local addresses give next hop self a
    // different result for each.
    h.up(kSource, {.asn = 65000, .client = true, .families = {kIpv4Unicast}, .local = "10.9.0.2"});
    h.up(kFirst, {.asn = 65000, .client = true, .families = {kIpv4Unicast}, .local = "10.9.0.3"});
    h.up(kSecond, {.asn = 65000, .client = true, .families = {kIpv4Unicast}, .local = "10.9.0.4"});
  }
  // Has the routes already in the RIB judged for both clients again; the tests call it after
  // changing policy.
  void reset_out() {
    for (auto peer : {kFirst, kSecond}) h.rib().soft_reset(ip(peer), SoftResetDirection::out);
  }

  // Declared before the harness, which keeps a pointer to it. The harness is destroyed first and
  // joins its I/O thread while the engine still exists.
  policy::Engine engine;
  rib_test::RibHarness h{&engine};
};

// Numbered in ascending order, because announced() and withdrawn() return sorted lists that are
// compared with these.
const PrefixKey p1 = pfx("192.0.2.0/24"), p2 = pfx("198.51.100.0/24"), p3 = pfx("203.0.113.0/24");

TEST(RibEnginePolicy, SetJudgedOnceIsJudgedAgainAfterAPolicyChange) {
  World w;
  auto& engine = w.engine;
  auto& h = w.h;
  ok(engine.add_defined_set(policy::set_of(DefinedSetType::community, "blocked", {"65000:666"})));
  Conditions blocked;
  blocked.community_set = policy::any("blocked");
  w.policy(PolicyDirection::export_, blocked, policy::route(RouteAction::reject));
  w.up_all();
  // A community is one 32-bit value with the AS in the upper half, so this is what the text
  // 65000:666 in the defined set matches.
  h.announce(kSource, {p1, p2}, tagged({(65000u << 16) | 666}));
  h.announce(kSource, {p3}, tagged({(65000u << 16) | 777}));
  for (auto peer : {kFirst, kSecond}) EXPECT_EQ(rib_test::announced(h.sent(peer)), std::vector<PrefixKey>{p3}) << peer;

  // The same sets, the other community blocked now.
  ok(engine.add_defined_set(policy::set_of(DefinedSetType::community, "blocked", {"65000:777"})));
  w.reset_out();
  for (auto peer : {kFirst, kSecond}) {
    auto got = h.sent(peer);
    // p1 and p2 go out for the first time, while p3, which the clients already have, must be taken
    // back.
    EXPECT_EQ(rib_test::announced(got), (std::vector<PrefixKey>{p1, p2})) << peer;
    EXPECT_EQ(rib_test::withdrawn(got), std::vector<PrefixKey>{p3}) << peer;
  }

  // No export policy left: everything goes out again, once.
  ok(engine.delete_assignment(policy::kGlobal, PolicyDirection::export_, {}, true));
  w.reset_out();
  for (auto peer : {kFirst, kSecond}) {
    auto got = h.sent(peer);
    // The clients hold p1 and p2 with unchanged attributes, so the reset sends them p3 alone.
    EXPECT_EQ(rib_test::announced(got), std::vector<PrefixKey>{p3}) << peer;
    EXPECT_TRUE(rib_test::withdrawn(got).empty()) << peer;
  }
  // A later withdrawal still has to reach both clients, so the RIB's record of what it sent
  // survived the resets.
  h.withdraw(kSource, {p1});
  for (auto peer : {kFirst, kSecond}) EXPECT_EQ(rib_test::withdrawn(h.sent(peer)), std::vector<PrefixKey>{p1}) << peer;
}

TEST(RibEnginePolicy, PolicySinglesOutPeersAndPrefixes) {
  struct Case {
    const char* name;
    std::function<void(World&)> install;
    std::vector<PrefixKey> to_first, to_second;
    // The next hop each client is sent, when the policy sets one.
    std::optional<std::pair<const char*, const char*>> next_hops;
  };
  const std::vector<Case> cases = {
      {"a neighbour set",
       [](World& t) {
         ok(t.engine.add_defined_set(policy::set_of(DefinedSetType::neighbor, "second", {"10.0.0.4/32"})));
         Conditions c;
         // On export the neighbour is the peer being sent to, so the rejection empties the second
         // client's output and leaves the first's whole.
         c.neighbor_set = policy::any("second");
         t.policy(PolicyDirection::export_, c, policy::route(RouteAction::reject));
       },
       {p1, p2},
       {},
       {}},
      {"a prefix set, within one attribute set",
       [](World& t) {
         // p1 and p2 arrive with one attribute set but need different verdicts, so a result
         // remembered for the set alone would be wrong for one of them.
         ok(t.engine.add_defined_set(policy::prefix_set("one", {{"192.0.2.0/24", 0, 0}})));
         Conditions c;
         c.prefix_set = policy::any("one");
         t.policy(PolicyDirection::export_, c, policy::route(RouteAction::reject));
       },
       {p2},
       {p2},
       {}},
      {"next hop self",
       [](World& t) {
         Actions a;
         a.next_hop = "self";
         t.policy(PolicyDirection::export_, {}, a);
       },
       {p1, p2},
       {p1, p2},
       std::pair{"10.9.0.3", "10.9.0.4"}},
  };
  for (const auto& c : cases) {
    World t;
    // Installed before the sessions come up, so no route goes out unjudged.
    c.install(t);
    t.up_all();
    t.h.announce(kSource, {p1, p2}, tagged({}));
    auto first = t.h.sent(kFirst), second = t.h.sent(kSecond);
    EXPECT_EQ(rib_test::announced(first), c.to_first) << c.name;
    EXPECT_EQ(rib_test::announced(second), c.to_second) << c.name;
    if (c.next_hops) {
      for (const auto& [updates, hop] : {std::pair{&first, c.next_hops->first}, {&second, c.next_hops->second}})
        for (const auto& u : *updates) {
          // An UPDATE that announces nothing in this field has no next hop to compare.
          if (!u.nlri.empty()) {
            EXPECT_EQ(u.attributes.next_hop, ip(hop)) << c.name;
          }
        }
    }
  }
}

TEST(RibEnginePolicy, ImportJudgesEachPrefixOnlyWhenPolicyReadsIt) {
  struct Case {
    const char* name;
    bool by_prefix;
    std::map<std::string, std::uint32_t> local_prefs;
  };
  for (const auto& c : {Case{"every prefix of the set", false, {{"192.0.2.0/24", 200}, {"198.51.100.0/24", 200}, {"203.0.113.0/24", 200}}},
       Case{"one prefix of the set", true, {{"192.0.2.0/24", 200}, {"198.51.100.0/24", 100}, {"203.0.113.0/24", 100}}}}) {
    World t;
    Conditions conditions;
    if (c.by_prefix) {
      ok(t.engine.add_defined_set(policy::prefix_set("one", {{"192.0.2.0/24", 0, 0}})));
      conditions.prefix_set = policy::any("one");
    }
    Actions a;
    // Differs from the 100 that tagged() sets, so the value in the RIB tells whether the policy
    // touched a prefix.
    a.local_pref = 200;
    t.policy(PolicyDirection::import_, conditions, a);
    t.up_all();
    t.h.announce(kSource, {p1, p2, p3}, tagged({}));
    std::map<std::string, std::uint32_t> got;
    ListPathRequest r;
    r.family = kIpv4Unicast;
    // There is one source, so each prefix has a single path. A missing local pref reads as 0,
    // which no case expects.
    for (const auto& d : t.h.list(r)) got[d.prefix] = d.paths.at(0).attributes->local_pref.value_or(0);
    EXPECT_EQ(got, c.local_prefs) << c.name;
    // Prefixes the statement does not match are still accepted, with their attributes unchanged.
    EXPECT_EQ(t.h.rib().counters(ip(kSource))[kIpv4Unicast].accepted, 3u) << c.name;
  }
}

}  // namespace
}  // namespace cvbgp::speaker
