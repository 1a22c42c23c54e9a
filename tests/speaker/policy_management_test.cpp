// The management calls: reuse of statements, cascades, refusals, and the
// assignment list's modes.
#include <gtest/gtest.h>

#include "policy_test_support.hpp"
#include "speaker/policy/assignment_list.hpp"
#include "speaker/speaker.hpp"

namespace cvbgp::speaker::policy {
namespace {
// Gives each management test an engine with a single prefix set, plus a condition that refers to
// it. Tests change the engine through its add and delete calls and judge the outcome from what the
// list calls return and from the exact error text. No route is evaluated here. The set has to be
// added first, because a policy that names an unknown set is refused.
class PolicyManagement : public ::testing::Test {
 protected:
  void SetUp() override {
    ok(engine.add_defined_set(prefix_set("customer-a-prefixes", {{"192.0.2.0/24", 0, 0}})));
    customers.prefix_set = any("customer-a-prefixes");
  }
  static void ok(const base::Result<void>& r) { ASSERT_TRUE(r) << r.error().message(); }
  // Compares the entire message, so the wording is part of what these tests fix. The fatal check
  // comes first because there is an error to read only when the call failed.
  static void refused(const base::Result<void>& r, std::string_view error) {
    ASSERT_FALSE(r) << "expected: " << error;
    EXPECT_EQ(r.error().message(), error);
  }
  // Builds a new value on each call. A test can alter its copy freely and still compare the stored
  // policy with an untouched one.
  Policy customer_import() {
    return Policy{"customer-a-import", {statement("customer-a-import-accept", customers, route(RouteAction::accept))}};
  }
  // Names come back in list order, so comparing with a vector also checks the order in which the
  // policies would be evaluated.
  std::vector<std::string> assigned(PolicyScope scope = kGlobal,
                                    PolicyDirection d = PolicyDirection::import_) {
    return engine.list_assignment(scope, d)->policies;
  }

  Engine engine;
  Conditions customers;
};

// With reuse on, a caller can repeat the same call, for example after a restart, and end up with
// one policy and no error.
TEST_F(PolicyManagement, ReuseMakesRepeatedCallsIdempotent) {
  ok(engine.add_policy(customer_import(), true));
  ok(engine.add_policy(customer_import(), true));
  const auto policies = engine.list_policies();
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0], customer_import());

  // A reused name keeps the stored statement even when the call differs.
  Policy changed = customer_import();
  // Only the caller's copy turns into a reject. The call below still succeeds while the stored
  // statement stays an accept, so success doesn't mean that the given statement's content was
  // taken over.
  changed.statements[0].actions.route_action = RouteAction::reject;
  ok(engine.add_policy(changed, true));
  EXPECT_EQ(engine.list_policies()[0].statements[0].actions.route_action, RouteAction::accept);
}

TEST_F(PolicyManagement, WithoutReuseExistingNamesAreErrors) {
  ok(engine.add_policy(customer_import(), false));
  refused(engine.add_policy(customer_import(), false), "policy customer-a-import already exists");
  // The policy name is new, but its statement has a name that already belongs to the first policy.
  // Statement names are shared by all policies of an engine, which is why this is an error without
  // reuse.
  Policy other{"other", {statement("customer-a-import-accept", {}, route(RouteAction::accept))}};
  refused(engine.add_policy(other, false), "policy other: statement customer-a-import-accept already exists");
  // The refused policy must not have been stored without its statement.
  EXPECT_EQ(engine.list_policies().size(), 1u);
}

// A policy is taken as a whole or not at all. Each row breaks one rule, and the message has to
// lead the reader to the policy and, where there is one, the statement.
TEST_F(PolicyManagement, RefusedPoliciesChangeNothing) {
  Conditions missing;
  missing.community_set = any("no-such-set");
  Actions bad_nh = route(RouteAction::accept);
  bad_nh.next_hop = "self; rm -rf /";
  Actions bad_prepend = route(RouteAction::none);
  // One more than the allowed range of 1 to 3.
  bad_prepend.as_path_prepend = AsPathPrepend{65550, 4};
  Actions bad_community = route(RouteAction::none);
  bad_community.communities.add = {"65550:70000"};
  struct Case {
    Policy policy;
    const char* error;
  };
  // In the first row a valid statement comes before the broken one, so storing statements while
  // still checking the rest would leave "ok" behind.
  const Case cases[] = {
      {Policy{"p", {statement("ok", {}, route(RouteAction::accept)), statement("s", missing, {})}},
       "policy p: statement s: community set no-such-set not found"},
      {Policy{"p", {statement("s", {}, bad_nh)}}, "policy p: statement s: invalid next hop \"self; rm -rf /\""},
      {Policy{"p", {statement("s", {}, bad_prepend)}}, "policy p: statement s: prepend: repeat count 4 is outside 1..3"},
      {Policy{"p", {statement("s", {}, bad_community)}}, "policy p: statement s: invalid community \"65550:70000\""},
      {Policy{"p", {statement("s", {}, {}), statement("s", {}, {})}}, "policy p: statement s is listed twice"},
      {Policy{"p", {statement("", {}, {})}}, "policy p: statement with an empty name"},
      {Policy{"", {}}, "policy with an empty name"},
  };
  for (const auto& c : cases) {
    // Reuse is on, so no row can fail because of a name that exists already. The error must come
    // from the content.
    auto r = engine.add_policy(c.policy, true);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  EXPECT_TRUE(engine.list_policies().empty());
  // The statement "ok" of the first refused call was not kept either.
  ok(engine.add_policy(Policy{"q", {statement("ok", {}, route(RouteAction::reject))}}, false));
}

TEST_F(PolicyManagement, SetsInUseCannotBeDeleted) {
  ok(engine.add_policy(customer_import(), false));
  // The refusal names the statement that holds the reference, so the user knows what to remove
  // first.
  refused(engine.delete_defined_set(DefinedSetType::prefix, "customer-a-prefixes"),
          "prefix set customer-a-prefixes is used by statement customer-a-import-accept");
  refused(engine.delete_defined_set(DefinedSetType::prefix, "nothing"), "prefix set nothing not found");
  // Names are per kind.
  refused(engine.delete_defined_set(DefinedSetType::neighbor, "customer-a-prefixes"),
          "neighbor set customer-a-prefixes not found");
  // Deleting the policy also removes its statement, as nothing else uses it. That drops the last
  // reference to the set, so the same deletion that was refused above now works.
  ok(engine.delete_policy("customer-a-import"));
  ok(engine.delete_defined_set(DefinedSetType::prefix, "customer-a-prefixes"));
  EXPECT_TRUE(engine.list_defined_sets(std::nullopt).empty());
}

// Sets are identified by kind and name together. The neighbour set is added next to the prefix set
// from the setup, while the second prefix set replaces that one, which makes two sets and not
// three.
TEST_F(PolicyManagement, SameNameInEachKind) {
  ok(engine.add_defined_set(set_of(DefinedSetType::neighbor, "customer-a-prefixes", {"10.0.0.1"})));
  ok(engine.add_defined_set(prefix_set("customer-a-prefixes", {{"198.51.100.0/24", 0, 0}})));
  EXPECT_EQ(engine.list_defined_sets(std::nullopt).size(), 2u);
  const auto prefixes = engine.list_defined_sets(DefinedSetType::prefix);
  ASSERT_EQ(prefixes.size(), 1u);
  EXPECT_EQ(prefixes[0].prefixes, (std::vector<PrefixSetEntry>{{"198.51.100.0/24", 0, 0}}));
}

TEST_F(PolicyManagement, DeletePolicyCascades) {
  ok(engine.add_policy(customer_import(), false));
  ok(engine.add_policy(Policy{"other", {statement("other-accept", {}, route(RouteAction::accept))}}, false));
  // The policy to be deleted is in the import list together with another one and alone in the
  // export list, so both a shortened and an emptied list are checked.
  ok(engine.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"other", "customer-a-import"}),
                           AssignmentMode::append));
  ok(engine.add_assignment(assignment(kGlobal, PolicyDirection::export_, {"customer-a-import"}),
                           AssignmentMode::append));
  ok(engine.delete_policy("customer-a-import"));
  // Deleting takes the name out of every assignment, in both directions, and leaves the other
  // entries where they were.
  EXPECT_EQ(assigned(), std::vector<std::string>{"other"});
  EXPECT_TRUE(assigned(kGlobal, PolicyDirection::export_).empty());
  // Its statement went with it: the name is free again.
  ok(engine.add_policy(customer_import(), false));
  refused(engine.delete_policy("nothing"), "policy nothing not found");
}

TEST_F(PolicyManagement, SharedStatementOutlivesOnePolicy) {
  ok(engine.add_policy(customer_import(), false));
  // Reuse has to be on, because the statement's name is already stored by the first policy. Both
  // policies then refer to the same statement.
  ok(engine.add_policy(Policy{"copy", {customer_import().statements[0]}}, true));
  ok(engine.delete_policy("customer-a-import"));
  ASSERT_EQ(engine.list_policies().size(), 1u);
  // The statement stays as long as some policy lists it, so it survives the deletion of the policy
  // that brought it in.
  EXPECT_EQ(engine.list_policies()[0].statements, customer_import().statements);
}

// Adding a policy again with reuse on keeps the stored statements but takes the statement list
// from the new call, so it can also shorten a policy.
TEST_F(PolicyManagement, ReaddingAPolicyDropsStatementsItNoLongerLists) {
  Policy two{"p", {statement("a", {}, route(RouteAction::none)), statement("b", {}, route(RouteAction::accept))}};
  ok(engine.add_policy(two, true));
  ok(engine.add_policy(Policy{"p", {two.statements[1]}}, true));
  EXPECT_EQ(engine.list_policies()[0].statements, std::vector<Statement>{two.statements[1]});
  // Reuse is off and the action differs from the old one. This succeeds only if the dropped
  // statement was really removed and its name is free.
  ok(engine.add_policy(Policy{"q", {statement("a", {}, route(RouteAction::reject))}}, false));
}

TEST_F(PolicyManagement, AssignmentsNeedTheirPolicies) {
  refused(engine.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"nothing"}), AssignmentMode::append),
          "global import assignment: policy nothing not found");
  // The list of policies is empty, so only the neighbour's address can be at fault.
  refused(engine.add_assignment(assignment(PolicyScope{"peer-a"}, PolicyDirection::import_, {}),
                                AssignmentMode::append),
          "invalid neighbor \"peer-a\": invalid IP address \"peer-a\"");
}

// A neighbour can be written in several ways, but its assignment is kept under one form.
// 2001:DB8::0:1 and 2001:db8::1 are the same address, so what is stored through one is found
// through the other and listed in the short lower-case form.
TEST_F(PolicyManagement, NeighbourScopeIsTheCanonicalAddress) {
  ok(engine.add_policy(customer_import(), false));
  ok(engine.add_assignment(assignment(PolicyScope{"2001:DB8::0:1"}, PolicyDirection::import_, {"customer-a-import"},
                                      DefaultAction::reject),
                           AssignmentMode::append));
  const auto listed = *engine.list_assignment(PolicyScope{"2001:db8::1"}, PolicyDirection::import_);
  EXPECT_EQ(listed.scope.neighbor, "2001:db8::1");
  EXPECT_EQ(listed.policies, std::vector<std::string>{"customer-a-import"});
  EXPECT_EQ(listed.default_action, DefaultAction::reject);
  const auto a = address("2001:db8::1");
  EXPECT_FALSE(engine.import_is_trivial(&a));
  const auto other = address("2001:db8::2");
  // Nothing is assigned globally, so a neighbour without its own assignment still has nothing to
  // evaluate.
  EXPECT_TRUE(engine.import_is_trivial(&other));
}

// Append keeps names that are already there in their place and adds only new ones at the end, so
// a, b with c, a gives a, b, c. First moves the given names to the front in the order given, so a,
// b, c with c, x gives c, x, a, b. Replace takes the new list alone. A name never appears twice in
// these results, even if the call repeats it.
TEST(PolicyAssignmentList, Modes) {
  using V = std::vector<std::string>;
  struct Case {
    V current, names;
    AssignmentMode mode;
    V expected;
  };
  const Case cases[] = {
      {{}, {"a", "b"}, AssignmentMode::append, {"a", "b"}},
      {{"a", "b"}, {"c", "a"}, AssignmentMode::append, {"a", "b", "c"}},
      {{"a"}, {"b", "b"}, AssignmentMode::append, {"a", "b"}},
      {{"rule-1", "fabric-tag-global", "rule-2"}, {"fabric-tag-global"}, AssignmentMode::first,
       {"fabric-tag-global", "rule-1", "rule-2"}},
      {{"a", "b", "c"}, {"c", "x"}, AssignmentMode::first, {"c", "x", "a", "b"}},
      {{"a", "b"}, {"c"}, AssignmentMode::replace, {"c"}},
      {{"a", "b"}, {}, AssignmentMode::replace, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(change_assignment(c.current, c.names, c.mode), c.expected);
}

TEST_F(PolicyManagement, DeleteAssignment) {
  for (const char* name : {"a", "b", "c"}) {
    // The suffix gives each policy its own statement name, as a shared one would be refused with
    // reuse off.
    ok(engine.add_policy(Policy{name, {statement(std::string(name) + "-s", {}, route(RouteAction::accept))}}, false));
  }
  ok(engine.add_assignment(assignment(kGlobal, PolicyDirection::import_, {"a", "b", "c"}, DefaultAction::reject),
                           AssignmentMode::append));
  // A name that isn't in the list is passed over without an error, and the remaining names keep
  // their order.
  ok(engine.delete_assignment(kGlobal, PolicyDirection::import_, {"b", "not-assigned"}, false));
  auto listed = *engine.list_assignment(kGlobal, PolicyDirection::import_);
  EXPECT_EQ(listed.policies, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(listed.default_action, DefaultAction::reject);  // kept when names are taken off

  // With the last argument set, the whole assignment goes, including its reject default. The
  // default falls back to accept, so import is trivial again and routes pass without any
  // evaluation.
  ok(engine.delete_assignment(kGlobal, PolicyDirection::import_, {}, true));
  listed = *engine.list_assignment(kGlobal, PolicyDirection::import_);
  EXPECT_TRUE(listed.policies.empty());
  EXPECT_EQ(listed.default_action, DefaultAction::accept);
  EXPECT_TRUE(engine.import_is_trivial(nullptr));
}

// The engine by itself takes any valid address as a neighbour scope, as the canonical address test
// shows. The rule that the peer must be configured belongs to the speaker, so it has to be tested
// through the speaker.
TEST(SpeakerPolicy, NeighbourAssignmentNeedsAConfiguredPeer) {
  struct NullSink : base::log::Sink {
    void write(std::string_view) override {}
  };
  const auto ctx = base::Context::background();
  Speaker speaker(std::make_shared<NullSink>());
  ASSERT_TRUE(speaker.start(ctx, {65550, "192.0.2.1", -1}));
  ASSERT_TRUE(speaker.add_policy(ctx, Policy{"p", {statement("s", {}, route(RouteAction::accept))}}, false));
  // The policy already exists at this point, which leaves the unknown peer as the only reason to
  // refuse.
  auto r = speaker.add_policy_assignment(ctx, assignment(PolicyScope{"10.9.9.9"}, PolicyDirection::import_, {"p"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "peer 10.9.9.9 not found");

  PeerSettings peer;
  peer.address = "10.9.9.9";
  peer.peer_as = 64500;
  peer.passive = true;
  ASSERT_TRUE(speaker.add_peer(ctx, peer));
  // The same call goes through once the peer has been added, so peers have to be configured before
  // their assignments.
  EXPECT_TRUE(speaker.add_policy_assignment(ctx, assignment(PolicyScope{"10.9.9.9"}, PolicyDirection::import_, {"p"})));
  EXPECT_EQ(speaker.list_policy_assignment(ctx, PolicyScope{"10.9.9.9"}, PolicyDirection::import_)->policies,
            std::vector<std::string>{"p"});
  EXPECT_TRUE(speaker.stop(ctx));
}

}  // namespace
}  // namespace cvbgp::speaker::policy
