// Evaluation: statement order, route actions, defaults, the two import
// stages, the actions themselves, and sets replaced under statements.
#include <atomic>
#include <fmt/format.h>
#include <thread>

#include <gtest/gtest.h>

#include "policy_test_support.hpp"

namespace cvbgp::speaker::policy {
namespace {
// Gives each test a fresh engine that already holds one defined set of each kind but no policy and
// no assignment. The order of setup matters, because a statement can only name sets that exist and
// an assignment can only name policies that exist. Tests therefore build conditions on these sets,
// add policies, assign them, and only then evaluate. The verdict comes back from the call, while
// altered attributes come back through the shared member.
class PolicyEvaluation : public ::testing::Test {
 protected:
  void SetUp() override {
    ok(engine.add_defined_set(prefix_set("customers", {{"192.0.2.0/24", 0, 0}, {"198.51.100.0/22", 0, 24}})));
    ok(engine.add_defined_set(set_of(DefinedSetType::neighbor, "edges", {"10.0.0.1/32"})));
    ok(engine.add_defined_set(set_of(DefinedSetType::community, "blackhole", {"65535:666"})));
    ok(engine.add_defined_set(set_of(DefinedSetType::large_community, "tagged", {"65550:1:331"})));
    ok(engine.add_defined_set(set_of(DefinedSetType::as_path, "from-65001", {"_65001$"})));
  }
  // A fatal assertion returns only from the function it stands in, so a failure here marks the
  // test as failed but the calling test carries on with its next line.
  static void ok(const base::Result<void>& r) { ASSERT_TRUE(r) << r.error().message(); }
  // Reuse is off, so a policy or statement name that is already in the engine fails the test
  // instead of quietly keeping the older statement.
  void policy(std::string name, std::vector<Statement> statements) {
    ok(engine.add_policy(Policy{std::move(name), std::move(statements)}, false));
  }
  // Appending means that a second call for the same scope and direction extends its list. The
  // named policies must have been added before.
  void assign(PolicyScope scope, PolicyDirection d, std::vector<std::string> names, DefaultAction def) {
    ok(engine.add_assignment(assignment(std::move(scope), d, std::move(names), def), AssignmentMode::append));
  }
  // Each call overwrites the shared result, so a test has to look at it before it evaluates the
  // next route.
  Verdict import(const Route& r) { return engine.evaluate_import(r.subject(), r.attributes, changed); }
  Verdict export_(const Route& r) { return engine.evaluate_export(r.subject(), r.attributes, changed); }

  Engine engine;
  // Holds a value only when the route was accepted and at least one attribute ended up different.
  // After a reject or an accept without changes it is empty.
  std::optional<Attributes> changed;
};

// Even the shortest path through evaluation has to clear the caller's output, which is why a value
// is planted in it first.
TEST_F(PolicyEvaluation, NothingAssignedAcceptsUnchanged) {
  EXPECT_TRUE(engine.import_is_trivial(nullptr));
  EXPECT_TRUE(engine.export_is_trivial());
  changed = Attributes{};  // stale from an earlier call
  EXPECT_EQ(import(Route{}), Verdict::accept);
  EXPECT_FALSE(changed);
}

// Each kind of condition is tried alone, with a route that satisfies it and one that doesn't. Two
// more rows check that several conditions in one statement are combined with "and".
TEST_F(PolicyEvaluation, ConditionsOfEachKind) {
  Conditions by_neighbor, by_prefix, by_community, by_large, by_path, not_tagged, all;
  by_neighbor.neighbor_set = any("edges");
  by_prefix.prefix_set = any("customers");
  by_community.community_set = any("blackhole");
  by_large.large_community_set = any("tagged");
  by_path.as_path_set = any("from-65001");
  not_tagged.large_community_set = invert("tagged");
  all.prefix_set = any("customers");
  all.as_path_set = any("from-65001");

  Route plain;  // from 10.0.0.1, 192.0.2.0/24, no communities, empty path
  Route other = plain;
  other.neighbor = address("10.0.0.2");
  other.nlri = prefix("203.0.113.0/24");
  Route local = plain;
  // A route without a neighbour can't satisfy a neighbour condition, and evaluating it must still
  // work.
  local.neighbor.reset();
  // Copied from the route that is outside both the neighbour and the prefix set, so a match on it
  // can come only from the attributes added here.
  Route rich = other;
  rich.attributes.communities = {make_community(65535, 666)};
  rich.attributes.large_communities = {{65550, 1, 331}};
  rich.attributes.as_path = path_of({64500, 65001});
  Route longer = plain;
  longer.nlri = prefix("198.51.101.0/24");
  longer.attributes.as_path = path_of({65001});

  struct Case {
    const char* name;
    const Conditions* conditions;
    const Route* route;
    bool match;
  };
  const Case cases[] = {
      {"neighbour in set", &by_neighbor, &plain, true},
      {"neighbour not in set", &by_neighbor, &other, false},
      {"local path has no neighbour", &by_neighbor, &local, false},
      {"prefix in set", &by_prefix, &plain, true},
      {"prefix in range", &by_prefix, &longer, true},
      {"prefix outside", &by_prefix, &other, false},
      {"community carried", &by_community, &rich, true},
      {"community absent", &by_community, &plain, false},
      {"large community carried", &by_large, &rich, true},
      {"large community absent", &by_large, &plain, false},
      {"inverted, carried", &not_tagged, &rich, false},
      {"inverted, absent", &not_tagged, &plain, true},
      {"AS path ends in 65001", &by_path, &rich, true},
      {"empty AS path", &by_path, &plain, false},
      {"every slot must hold", &all, &longer, true},
      {"one slot fails", &all, &plain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    // Every case gets its own engine, so one statement is the only thing that can decide. The sets
    // are carried over through their listed definitions, which must therefore be accepted again as
    // input.
    for (const auto& s : engine.list_defined_sets(std::nullopt)) ok(e.add_defined_set(s));
    ok(e.add_policy(Policy{"p", {statement("s", *c.conditions, route(RouteAction::accept))}}, false));
    // With an accepting statement and a rejecting default, the verdict tells directly whether the
    // conditions matched.
    ok(e.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"p"}, DefaultAction::reject),
                        AssignmentMode::append));
    EXPECT_EQ(e.evaluate_import(c.route->subject(), c.route->attributes, changed),
              c.match ? Verdict::accept : Verdict::reject);
  }
}

// Statements run in order through all assigned policies as one sequence. A statement without a
// route action applies its changes and lets evaluation go on, and the first accept or reject ends
// it.
TEST_F(PolicyEvaluation, FirstDecidingStatementWinsAcrossPolicies) {
  Conditions customers;
  customers.prefix_set = any("customers");
  Actions pref = route(RouteAction::none);
  pref.local_pref = 300;
  Actions med_and_accept = route(RouteAction::accept);
  med_and_accept.med = 7;
  Actions late = route(RouteAction::reject);
  late.local_pref = 1;
  policy("first", {statement("set-pref", customers, pref)});
  // The second statement has no conditions, so it matches whatever gets to it. Customer routes
  // stop at the accept just before it.
  policy("second", {statement("accept-customers", customers, med_and_accept), statement("never", {}, late)});
  policy("third", {statement("reject-rest", {}, route(RouteAction::reject))});
  assign(kGlobal, PolicyDirection::import_, {"first", "second", "third"}, DefaultAction::accept);

  Route r;
  EXPECT_EQ(import(r), Verdict::accept);
  ASSERT_TRUE(changed);
  // The preference was set in the first policy and the MED in the second, so changes pile up
  // across policies. A value of 1 here would mean evaluation had run on past the accept.
  EXPECT_EQ(changed->local_pref, 300u);
  EXPECT_EQ(changed->med, 7u);

  // This prefix is no customer, so it passes by the first two statements and is rejected by the
  // unconditional one in the second policy. The preference of 1 set by that same statement must
  // not be reported, since a rejected route has no changed attributes.
  r.nlri = prefix("203.0.113.0/24");
  EXPECT_EQ(import(r), Verdict::reject);
  EXPECT_FALSE(changed);
}

// The only statement tags the route without deciding, so the assignment's default action gives the
// verdict. An accepting default keeps the tag, and a rejecting one throws it away.
TEST_F(PolicyEvaluation, DefaultActionWhenNothingDecides) {
  Actions tag = route(RouteAction::none);
  tag.large_communities.add = {"65550:9:9"};
  policy("tag", {statement("tag-all", {}, tag)});
  struct Case {
    DefaultAction def;
    Verdict verdict;
    bool changed;
  };
  for (const auto& c : {Case{DefaultAction::accept, Verdict::accept, true}, Case{DefaultAction::reject, Verdict::reject, false}}) {
    // Replace mode also works on the first round, when nothing is assigned yet. On the second
    // round it leaves the same single policy in the list and turns the default to reject.
    ok(engine.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"tag"}, c.def), AssignmentMode::replace));
    EXPECT_EQ(import(Route{}), c.verdict);
    ASSERT_EQ(changed.has_value(), c.changed);
    if (c.changed) {
      EXPECT_EQ(changed->large_communities, (std::vector<LargeCommunity>{{65550, 9, 9}}));
    }
  }
  // No policy left but a reject default still refuses everything.
  ok(engine.delete_policy("tag"));
  // Deleting the policy empties the list but keeps the reject default from the last round. An
  // empty list alone must therefore not count as trivial, or a caller that skips evaluation would
  // let routes in.
  EXPECT_FALSE(engine.import_is_trivial(nullptr));
  EXPECT_EQ(import(Route{}), Verdict::reject);
}

// Import has two stages, first the assignment of the route's own neighbour and then the global
// one. A route has to pass both, and each stage has its own policies and default.
TEST_F(PolicyEvaluation, ImportRunsTheNeighbourStageThenTheGlobalOne) {
  Conditions customers;
  customers.prefix_set = any("customers");
  Actions tag = route(RouteAction::none);
  tag.large_communities.add = {"65550:1:331"};
  Actions pref = route(RouteAction::accept);
  pref.local_pref = 50;
  Conditions tagged;
  tagged.large_community_set = any("tagged");
  policy("customer-import", {statement("customer-import-accept", customers, route(RouteAction::accept))});
  // The order of the two statements is the point. The first adds 65550:1:331 without deciding, and
  // the second matches on exactly that value, so a preference of 50 shows that conditions read the
  // attributes as changed so far.
  policy("tagging", {statement("tag-it", {}, tag), statement("pref-tagged", tagged, pref)});
  assign(PolicyScope{"10.0.0.1"}, PolicyDirection::import_, {"customer-import"}, DefaultAction::reject);
  assign(kGlobal, PolicyDirection::import_, {"tagging"}, DefaultAction::accept);
  EXPECT_FALSE(engine.import_is_trivial(nullptr));
  // Only the neighbour whose stage has the prefix condition is judged by prefix.
  const auto judged_by_prefix = address("10.0.0.1"), judged_by_set = address("10.0.0.9");
  EXPECT_TRUE(engine.import_reads_nlri(&judged_by_prefix));
  EXPECT_FALSE(engine.import_reads_nlri(&judged_by_set));

  Route authorised;
  EXPECT_EQ(import(authorised), Verdict::accept);
  ASSERT_TRUE(changed);  // the global stage ran after the neighbour's accept
  EXPECT_EQ(changed->local_pref, 50u);  // and saw its own earlier change
  EXPECT_EQ(changed->large_communities.size(), 1u);

  Route unauthorised;
  unauthorised.nlri = prefix("203.0.113.0/24");
  EXPECT_EQ(import(unauthorised), Verdict::reject);  // the global accept doesn't skip the neighbour's reject

  Route other_peer = unauthorised;
  other_peer.neighbor = address("10.0.0.2");
  EXPECT_EQ(import(other_peer), Verdict::accept);

  // Export has its own assignments.
  EXPECT_TRUE(engine.export_is_trivial());
  // This route was refused on import from 10.0.0.1. Export must ignore those assignments and leave
  // the attributes alone.
  EXPECT_EQ(export_(unauthorised), Verdict::accept);
  EXPECT_FALSE(changed);
}

// An accept in the neighbour stage ends only that stage. If it ended the whole evaluation, a
// global filter could be bypassed by any neighbour's policy.
TEST_F(PolicyEvaluation, GlobalRejectWinsOverNeighbourAccept) {
  policy("take", {statement("take-all", {}, route(RouteAction::accept))});
  policy("drop", {statement("drop-all", {}, route(RouteAction::reject))});
  assign(PolicyScope{"10.0.0.1"}, PolicyDirection::import_, {"take"}, DefaultAction::accept);
  assign(kGlobal, PolicyDirection::import_, {"drop"}, DefaultAction::accept);
  EXPECT_EQ(import(Route{}), Verdict::reject);
}

// On export the neighbour condition is tested against the peer the route is being sent to, so one
// route can leave with different attributes for different peers.
TEST_F(PolicyEvaluation, ExportPerDestination) {
  Conditions to_edges, blackholed;
  to_edges.neighbor_set = any("edges");
  blackholed.community_set = any("blackhole");
  Actions prepend = route(RouteAction::none);
  prepend.as_path_prepend = AsPathPrepend{65550, 2};
  policy("export", {statement("no-blackhole", blackholed, route(RouteAction::reject)),
                    statement("prepend-edges", to_edges, prepend)});
  assign(kGlobal, PolicyDirection::export_, {"export"}, DefaultAction::accept);
  EXPECT_FALSE(engine.export_is_trivial());

  Route to_edge;
  to_edge.attributes.as_path = path_of({64500});
  EXPECT_EQ(export_(to_edge), Verdict::accept);
  ASSERT_TRUE(changed);
  // The repeat count is the number of copies added, so a count of 2 puts 65550 twice in front of
  // 64500.
  EXPECT_EQ(changed->as_path, path_of({65550, 65550, 64500}));

  Route to_other = to_edge;
  to_other.neighbor = address("10.0.0.9");
  EXPECT_EQ(export_(to_other), Verdict::accept);
  EXPECT_FALSE(changed);

  // The peer is still outside "edges", so the reject comes from the community alone, in the
  // statement that stands first.
  to_other.attributes.communities = {make_community(65535, 666)};
  EXPECT_EQ(export_(to_other), Verdict::reject);
}

// Each row compares the complete attribute set, so an action that also disturbs some other
// attribute fails as well.
TEST_F(PolicyEvaluation, Actions) {
  struct Case {
    const char* name;
    Actions actions;
    Route route;
    Attributes expected;  // the whole result
  };
  Route base;
  base.attributes.next_hop = address("10.0.0.1");
  base.attributes.local_pref = 100;
  base.attributes.communities = {make_community(65000, 1), make_community(65000, 2)};
  base.attributes.large_communities = {{65550, 1, 1}};
  // Expected results start from the base attributes with one change applied, which keeps
  // everything else in the comparison equal to the input.
  auto with = [&](auto change) {
    Attributes a = base.attributes;
    change(a);
    return a;
  };
  // For the IPv6 route the next hop lives in the multiprotocol fields, together with a link-local
  // address, and the plain IPv4 next hop is unset.
  Route v6 = base;
  v6.family = kIpv6Unicast;
  v6.nlri = prefix("2001:db8::/32");
  v6.attributes.next_hop.reset();
  v6.attributes.mp_next_hop = address("2001:db8::1");
  v6.attributes.mp_link_local = address("fe80::1");
  Route no_path = base;

  Actions lp, med, self, fixed, v4_on_v6, v6_on_v4, comm, large, prepend;
  lp.local_pref = 300;
  med.med = 0;
  self.next_hop = "self";
  fixed.next_hop = "192.0.2.9";
  v4_on_v6.next_hop = "192.0.2.9";
  v6_on_v4.next_hop = "2001:db8::9";
  // The first list is added and the second removed. Starting from 65000:1 and 65000:2, removal
  // leaves nothing and adding gives 65000:3, 65000:1. In the opposite order 65000:1 would be lost
  // and only 65000:3 would remain.
  comm.communities = {{"65000:3", "65000:1"}, {"65000:1", "65000:2"}};  // remove first, then add
  large.large_communities = {{"65550:1:331"}, {"65550:1:1"}};
  prepend.as_path_prepend = AsPathPrepend{65550, 3};

  // A next hop of the wrong family is handled in two ways. IPv4 on an IPv6 route is written as a
  // mapped address, while IPv6 on an IPv4 route has no such form, so the next hop stays as it was
  // and the route is still accepted.
  const Case cases[] = {
      {"local preference", lp, base, with([](Attributes& a) { a.local_pref = 300; })},
      {"MED replaced", med, base, with([](Attributes& a) { a.med = 0; })},
      {"next hop self", self, base, with([](Attributes& a) { a.next_hop = address("10.0.0.254"); })},
      {"next hop address", fixed, base, with([](Attributes& a) { a.next_hop = address("192.0.2.9"); })},
      {"IPv4 next hop on IPv6 is mapped", v4_on_v6, v6,
       [&] {
         // Built from the IPv6 route, since the helper starts from the IPv4 base. The link-local
         // address went with the old next hop, so it has to disappear when that is replaced.
         Attributes a = v6.attributes;
         a.mp_next_hop = address("::ffff:192.0.2.9");
         a.mp_link_local.reset();
         return a;
       }()},
      {"IPv6 next hop can't go on IPv4", v6_on_v4, base, base.attributes},
      {"communities: remove, then add", comm, base,
       with([](Attributes& a) { a.communities = {make_community(65000, 3), make_community(65000, 1)}; })},
      {"large communities", large, base, with([](Attributes& a) { a.large_communities = {{65550, 1, 331}}; })},
      {"prepend onto no path", prepend, no_path, with([](Attributes& a) { a.as_path = path_of({65550, 65550, 65550}); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    Actions a = c.actions;
    // The rows leave the route action open. Setting accept here makes every verdict the same, so
    // the rows differ only in their attributes.
    a.route_action = RouteAction::accept;
    ASSERT_TRUE(e.add_policy(Policy{"p", {statement("s", {}, a)}}, false));
    ASSERT_TRUE(e.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"p"}), AssignmentMode::append));
    EXPECT_EQ(e.evaluate_import(c.route.subject(), c.route.attributes, changed), Verdict::accept);
    // An empty result means "unchanged", so the input attributes stand in for it. This lets the
    // row with the unusable IPv6 next hop go through the same comparison.
    EXPECT_EQ(changed.value_or(c.route.attributes), c.expected);
    EXPECT_EQ(changed.has_value(), c.expected != c.route.attributes) << "changed only when something changed";
  }
}

// All three actions run, but each one asks for what is already so: the preference is 100, the
// community is carried, and the large community is absent. Reporting follows the outcome and not
// the fact that an action ran, and adding a carried community must not duplicate it.
TEST_F(PolicyEvaluation, NoChangeReportedForActionsThatChangeNothing) {
  Actions same = route(RouteAction::accept);
  same.local_pref = 100;
  same.communities.add = {"65000:1"};
  same.large_communities.remove = {"65550:7:7"};
  policy("p", {statement("s", {}, same)});
  assign(kGlobal, PolicyDirection::import_, {"p"}, DefaultAction::accept);
  Route r;
  r.attributes.local_pref = 100;
  r.attributes.communities = {make_community(65000, 1)};
  EXPECT_EQ(import(r), Verdict::accept);
  EXPECT_FALSE(changed);
}

// Statements refer to sets by name, so replacing a set must take effect without adding the policy
// or the assignment again.
TEST_F(PolicyEvaluation, ReplacedSetSeenAtOnce) {
  Conditions customers;
  customers.prefix_set = any("customers");
  policy("customer-import", {statement("customer-import-accept", customers, route(RouteAction::accept))});
  assign(PolicyScope{"10.0.0.1"}, PolicyDirection::import_, {"customer-import"}, DefaultAction::reject);
  Route r;
  r.nlri = prefix("203.0.113.0/24");
  EXPECT_EQ(import(r), Verdict::reject);
  ok(engine.add_defined_set(prefix_set("customers", {{"203.0.113.0/24", 0, 0}})));
  EXPECT_EQ(import(r), Verdict::accept);
  r.nlri = prefix("192.0.2.0/24");
  EXPECT_EQ(import(r), Verdict::reject);

  // A refused replacement leaves the old entries.
  EXPECT_FALSE(engine.add_defined_set(prefix_set("customers", {{"10.0.0.0/33", 0, 0}})));
  r.nlri = prefix("203.0.113.0/24");
  EXPECT_EQ(import(r), Verdict::accept);
}

TEST_F(PolicyEvaluation, NeighboursInterleavedEachGetTheirOwnStages) {
  // More neighbours than a thread keeps prepared, alternating path by path;
  // every third neighbour has a filter that refuses the route.
  policy("drop", {statement("drop-all", {}, route(RouteAction::reject))});
  // The neighbour condition sits in the global policy, so it has to be judged anew for every
  // neighbour, even though they all share that policy.
  Conditions from_edges;
  from_edges.neighbor_set = any("edges");
  Actions pref = route(RouteAction::accept);
  pref.local_pref = 10;
  policy("edges-low", {statement("edges-low-s", from_edges, pref)});
  assign(kGlobal, PolicyDirection::import_, {"edges-low"}, DefaultAction::accept);
  std::vector<base::IpAddress> neighbors;
  for (int i = 1; i <= 20; ++i) {
    neighbors.push_back(address(fmt::format("10.0.0.{}", i).c_str()));
    // Neighbours 3, 6, 9 and so on get a stage of their own that rejects. The others have no
    // neighbour assignment and go straight to the global stage.
    if (i % 3 == 0) assign(PolicyScope{neighbors.back().to_string()}, PolicyDirection::import_, {"drop"}, DefaultAction::accept);
  }
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 20; ++i) {
      Route r;
      r.neighbor = neighbors[i - 1];
      const auto v = import(r);
      EXPECT_EQ(v, i % 3 == 0 ? Verdict::reject : Verdict::accept) << i;
      // The edge of this round is lowered, unless its filter refused the route.
      EXPECT_EQ(changed.has_value(), i == round + 1 && i % 3 != 0) << i;
    }
    // A change between rounds is seen by every neighbour at once.
    ok(engine.add_defined_set(set_of(DefinedSetType::neighbor, "edges", {fmt::format("10.0.0.{}", round + 2)})));
  }
}

// The readers' route is accepted with preference 200 or rejected by default, depending on the
// set's content at that moment. Either answer is fine, but a verdict from one state combined with
// attributes from another is not.
TEST_F(PolicyEvaluation, EvaluationReadsOneSnapshotWhileManagementChangesIt) {
  Conditions customers;
  customers.prefix_set = any("customers");
  Actions a = route(RouteAction::accept);
  a.local_pref = 200;
  policy("p", {statement("s", customers, a)});
  assign(kGlobal, PolicyDirection::import_, {"p"}, DefaultAction::reject);
  std::atomic<bool> stop = false;
  std::atomic<int> odd = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    // Every reader has its own route and its own output. The fixture's shared result would be
    // written by two threads at once, so its helpers can't be used here.
    readers.emplace_back([&] {
      Route r;
      std::optional<Attributes> out;
      while (!stop) {
        const auto v = engine.evaluate_import(r.subject(), r.attributes, out);
        // Accepted always comes with the preference; rejected with nothing.
        if ((v == Verdict::accept) != (out && out->local_pref == 200u)) ++odd;
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    // Odd rounds put the readers' prefix into the set and even rounds take it out. A failure in
    // the helper returns only from the helper, so the test still gets to the joins below. Leaving
    // with running threads would end the whole process.
    ok(engine.add_defined_set(prefix_set("customers", {{i % 2 ? "192.0.2.0/24" : "203.0.113.0/24", 0, 0}})));
  }
  // Readers loop until they see this flag, so it has to be set before joining or the join would
  // never return.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace cvbgp::speaker::policy
