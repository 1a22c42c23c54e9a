// The compiler against the in-memory speaker.
#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "policy/policy_engine.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

// Builds the default rule set in catalogue order. The rules are copied out of the engine's list,
// so the result stands on its own once the local engine is gone.
std::vector<policy::PolicyRule> seeded_rules() {
  policy::PolicyEngine engine;
  engine.seed_defaults(test_fabric::kAsn);
  std::vector<policy::PolicyRule> rules;
  for (const auto& r : engine.list()) rules.push_back(*r);
  return rules;
}

// Runs the compiler through the server and reads the outcome back from the shared speaker. The
// speaker is declared before the server because members are initialised in that order and the
// server needs it.
struct Compiler : ::testing::Test {
  base::Context ctx = base::Context::background();
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  Server server{ServerConfig{.asn = test_fabric::kAsn, .router_id = "10.0.0.1"}, fake};

  // An empty name selects the global assignment rather than that of a single neighbor.
  std::vector<std::string> global(speaker::PolicyDirection d) const { return fake->assignment({}, d).policies; }
  void add_neighbor(std::string address, PeerType type, std::uint32_t asn) {
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not
    // the test that called it.
    ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.peer_asn = asn, .peer_type = std::move(type),
                                                  .neighbor_ip = std::move(address), .is_enabled = true}));
  }
  // Policies are stored under "cv-policy-" plus the rule id and are expected to hold one
  // statement. If not, an empty statement is returned, so the caller can go on without a null
  // access and its own comparisons show the difference.
  speaker::Statement statement(const std::string& rule_id) const {
    auto p = fake->policy("cv-policy-" + rule_id);
    EXPECT_TRUE(p) << rule_id;
    return p && p->statements.size() == 1 ? p->statements[0] : speaker::Statement{};
  }
};

TEST_F(Compiler, SeededRulesWithoutNeighboursCompileInCatalogueOrderAndCustomerRulesMatchNothing) {
  test::LogCapture logs;
  // Before the first run the status equals a default one, which is how "never compiled" can be
  // told from a run that found no rules.
  EXPECT_EQ(server.policy_compile_state(), PolicyCompileStatus{});
  ASSERT_TRUE(server.apply_policy_rules(ctx, seeded_rules()));

  auto status = server.policy_compile_state();
  // The eight rules split into five for export and three for import, as the two lists below show.
  EXPECT_EQ(status.enabled_rules, 8);
  EXPECT_EQ(status.compiled, 8);
  EXPECT_TRUE(status.errors.empty());
  EXPECT_TRUE(status.assign_error.empty());
  EXPECT_NE(status.applied_at, base::zero_time());
  EXPECT_EQ(global(speaker::PolicyDirection::export_),
            (std::vector<std::string>{"cv-policy-default-no-export", "cv-policy-default-no-cogent",
                                      "cv-policy-default-prepend-1x", "cv-policy-default-prepend-2x",
                                      "cv-policy-default-prepend-3x"}));
  EXPECT_EQ(global(speaker::PolicyDirection::import_),
            (std::vector<std::string>{"cv-policy-default-blackhole", "cv-policy-default-customer-import",
                                      "cv-policy-default-upstream-import"}));
  EXPECT_EQ(fake->assignment({}, speaker::PolicyDirection::import_).default_action, speaker::DefaultAction::accept);

  // Nobody of type customer: an empty neighbour set, so the rule matches no route.
  auto customer = statement("default-customer-import");
  EXPECT_EQ(customer.name, "cv-policy-default-customer-import-stmt");
  ASSERT_TRUE(customer.conditions.neighbor_set);
  EXPECT_EQ(customer.conditions.neighbor_set->name, "cv-set-default-customer-import-peertype-customer");
  auto set = fake->defined_set(speaker::DefinedSetType::neighbor, "cv-set-default-customer-import-peertype-customer");
  ASSERT_TRUE(set);
  // The set has to exist even when empty. Leaving out the condition instead would let the rule
  // match routes from every peer.
  EXPECT_TRUE(set->entries.empty());
  EXPECT_EQ(customer.actions, (speaker::Actions{.route_action = speaker::RouteAction::accept,
                                                .local_pref = 150,
                                                .large_communities = {.add = {"65550:0:100"}}}));
  std::vector<std::string> warned;
  for (const auto& w : logs.with_message("Policy rule condition matches no neighbor")) {
    EXPECT_EQ(w["level"], "warn");
    warned.push_back(w["rule"].get<std::string>() + " " + w["condition"].get<std::string>() + "=" +
                     w["value"].get<std::string>());
  }
  // One warning comes per rule and condition, so the three prepend rules each report the missing
  // upstream. Import rules come first because they are compiled before export rules. An empty set
  // is only a warning: all eight rules still count as compiled.
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "default-customer-import peer_type=customer",
                        "default-upstream-import peer_type=upstream", "default-no-cogent neighbor_asn=174",
                        "default-prepend-1x peer_type=upstream", "default-prepend-2x peer_type=upstream",
                        "default-prepend-3x peer_type=upstream"}));

  auto prepend = statement("default-prepend-2x");
  // The 2x rule prepends the server's own ASN twice. It also carries a community condition, whose
  // set is named after the rule id with "-comm" at the end.
  EXPECT_EQ(prepend.actions.as_path_prepend, (speaker::AsPathPrepend{test_fabric::kAsn, 2}));
  ASSERT_TRUE(prepend.conditions.large_community_set);
  EXPECT_EQ(prepend.conditions.large_community_set->name, "cv-set-default-prepend-2x-comm");
  auto blackhole = statement("default-blackhole");
  EXPECT_EQ(blackhole.actions.next_hop, "self");
  EXPECT_EQ(blackhole.actions.route_action, speaker::RouteAction::reject);
  // The blackhole rule has no neighbor condition, so it is not tied to any peer type.
  EXPECT_FALSE(blackhole.conditions.neighbor_set);
}

// Set entries are taken from the neighbors known when the rules are applied, so the peers are
// added first. A neighbor added later joins only when the rules are applied again.
TEST_F(Compiler, NeighboursJoinTheirSetsAtTheNextRun) {
  add_neighbor("192.0.2.1", "customer", 64501);
  add_neighbor("2001:db8::2", "customer", 64502);
  add_neighbor("198.51.100.1", "upstream", 174);
  ASSERT_TRUE(server.apply_policy_rules(ctx, seeded_rules()));
  auto customers = fake->defined_set(speaker::DefinedSetType::neighbor, "cv-set-default-customer-import-peertype-customer");
  ASSERT_TRUE(customers);
  std::vector<std::string> entries = customers->entries;
  // Sorted because the order of entries inside a set is not part of what is promised here.
  // Addresses appear as host prefixes, /32 for IPv4 and /128 for IPv6.
  std::ranges::sort(entries);
  EXPECT_EQ(entries, (std::vector<std::string>{"192.0.2.1/32", "2001:db8::2/128"}));
  // The upstream is picked by its ASN 174 here, not by its peer type, and the set name carries
  // that number.
  EXPECT_EQ(fake->defined_set(speaker::DefinedSetType::neighbor, "cv-set-default-no-cogent-nasn-174")->entries,
            (std::vector<std::string>{"198.51.100.1/32"}));
  auto calls = fake->calls();
  // Each neighbor is soft reset in both directions after the run, so that routes already exchanged
  // are judged by the new policies too.
  for (const char* peer : {"192.0.2.1", "2001:db8::2", "198.51.100.1"})
    EXPECT_NE(std::ranges::find(calls, std::string("soft_reset ") + peer + " both"), calls.end()) << peer;
}

TEST_F(Compiler, SelectionAndPerRuleErrors) {
  auto rule = [](std::string id, std::string direction, bool enabled, std::vector<policy::Condition> conditions) {
    return policy::PolicyRule{.id = id,
                              .name = "name of " + id,
                              .direction = std::move(direction),
                              .is_enabled = enabled,
                              .conditions = std::move(conditions),
                              .actions = {{"accept", ""}}};
  };
  // The first three rules are left out without an error: one is disabled, one has no conditions,
  // and one spells its direction "Import". That leaves three counted as enabled, of which two have
  // bad values and one compiles.
  std::vector<policy::PolicyRule> rules{
      rule("disabled", "import", false, {{"prefix_match", "10.0.0.0/8"}}),
      rule("no-conditions", "import", true, {}),
      rule("capital", "Import", true, {{"prefix_match", "10.0.0.0/8"}}),
      rule("bad-asn", "export", true, {{"neighbor_asn", "AS174"}}),
      rule("bad-origin", "import", true, {{"origin_asn", "-1"}}),
      rule("good", "import", true, {{"prefix_match", "10.0.0.0/8"}}),
  };
  // Applying succeeds although two rules are broken. Rule errors are found only in the status, so
  // callers have to read it.
  ASSERT_TRUE(server.apply_policy_rules(ctx, rules));
  auto status = server.policy_compile_state();
  EXPECT_EQ(status.enabled_rules, 3);
  EXPECT_EQ(status.compiled, 1);
  // bad-origin comes before bad-asn although it was listed after it, because import rules are
  // compiled ahead of export rules.
  EXPECT_EQ(status.errors,
            (std::vector<PolicyCompileError>{
                {"bad-origin", "name of bad-origin", "building conditions: invalid origin ASN \"-1\": not a decimal number"},
                {"bad-asn", "name of bad-asn", "building conditions: invalid neighbor ASN \"AS174\": not a decimal number"},
            }));
  // Only the rule that compiled is assigned. The sole valid export candidate had a bad ASN, so
  // that direction stays empty.
  EXPECT_EQ(global(speaker::PolicyDirection::import_), (std::vector<std::string>{"cv-policy-good"}));
  EXPECT_TRUE(global(speaker::PolicyDirection::export_).empty());
  EXPECT_EQ(base::Json(status.errors[1]).dump(),
            R"({"rule_id":"bad-asn","rule_name":"name of bad-asn","error":"building conditions: invalid neighbor ASN \"AS174\": not a decimal number"})");
}

TEST_F(Compiler, ARunClearsWhatTheLastMadeAndLeavesOtherPoliciesAssigned) {
  // Someone else's policy on the global import assignment, and a set of ours left over.
  ASSERT_TRUE(fake->add_policy(ctx, {.name = "fabric-tag-global", .statements = {{.name = "tag-x"}}}, false));
  ASSERT_TRUE(fake->add_policy_assignment(ctx, {.policies = {"fabric-tag-global"}}));
  ASSERT_TRUE(fake->add_defined_set(ctx, {.type = speaker::DefinedSetType::as_path, .name = "cv-set-gone-origin",
                                          .entries = {"_1$"}}));
  ASSERT_TRUE(server.apply_policy_rules(ctx, seeded_rules()));
  // No current rule refers to this set, so it is found by what the speaker holds rather than by
  // walking the rules. Otherwise sets of deleted rules would pile up.
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::as_path, "cv-set-gone-origin"));
  // The foreign policy keeps its place at the front, with the compiled ones behind it.
  EXPECT_EQ(global(speaker::PolicyDirection::import_).front(), "fabric-tag-global");

  add_neighbor("192.0.2.1", "customer", 64501);
  // An empty rule list is a valid run that removes everything compiled before, and not a request
  // to leave things as they are.
  ASSERT_TRUE(server.apply_policy_rules(ctx, {}));
  auto status = server.policy_compile_state();
  EXPECT_EQ(status.enabled_rules, 0);
  EXPECT_EQ(status.compiled, 0);
  EXPECT_EQ(global(speaker::PolicyDirection::import_), (std::vector<std::string>{"fabric-tag-global"}));
  EXPECT_TRUE(global(speaker::PolicyDirection::export_).empty());
  auto policies = fake->list_policies(ctx);
  ASSERT_TRUE(policies);
  // The one policy left is the foreign fabric-tag-global. Both the policies and the sets of the
  // earlier run are gone.
  EXPECT_EQ(policies->size(), 1u);
  auto sets = fake->list_defined_sets(ctx, std::nullopt);
  ASSERT_TRUE(sets);
  EXPECT_TRUE(sets->empty());
  auto calls = fake->calls();
  // The reset is needed here too, since removing policies changes which routes are accepted just
  // as adding them does.
  EXPECT_NE(std::ranges::find(calls, "soft_reset 192.0.2.1 both"), calls.end());
}

TEST_F(Compiler, AssignmentFailuresAreReportedPerDirection) {
  // Refuses the next two assignments, one for each direction. The policies themselves were
  // accepted, so compiled stays at 8 and the failures are joined in assign_error, import first.
  fake->fail("add_policy_assignment", "refused", 2);
  ASSERT_TRUE(server.apply_policy_rules(ctx, seeded_rules()));
  auto status = server.policy_compile_state();
  EXPECT_EQ(status.compiled, 8);
  EXPECT_EQ(status.assign_error, "import: refused; export: refused");
}

// Each failure is used up by one call. The first rule loses its set and never gets as far as
// adding a policy, so the second failure waits for the next rule, default-customer-import. The
// other six of the eight are compiled as usual.
TEST_F(Compiler, RefusedSetOrPolicyFailsOnlyThatRule) {
  fake->fail("add_defined_set", "no room", 1);
  fake->fail("add_policy", "duplicate statement", 1);
  ASSERT_TRUE(server.apply_policy_rules(ctx, seeded_rules()));
  auto status = server.policy_compile_state();
  EXPECT_EQ(status.compiled, 6);
  ASSERT_EQ(status.errors.size(), 2u);
  // The prefix tells at which step a rule failed: "building conditions" for its sets, "adding
  // policy" with the policy name for the policy itself.
  EXPECT_EQ(status.errors[0].error, "building conditions: no room");
  EXPECT_EQ(status.errors[1].error, "adding policy cv-policy-default-customer-import: duplicate statement");
}

}  // namespace
}  // namespace cvbgp::bgp

namespace cvbgp::bgp {
namespace {

// The time and both counters are written even when zero, while an empty error list and an empty
// assign_error leave no key.
TEST(PolicyCompileStatusJson, ZeroStatusAndOmittedFields) {
  EXPECT_EQ(base::Json(PolicyCompileStatus{}).dump(),
            R"({"applied_at":"0001-01-01T00:00:00Z","enabled_rules":0,"compiled":0})");
  // The half second checks that fractions of the time survive both writing and reading back.
  PolicyCompileStatus full{.applied_at = base::parse_rfc3339("2026-12-15T10:00:00.5Z").value(),
                           .enabled_rules = 2,
                           .compiled = 1,
                           .errors = {{"r1", "Rule one", "building conditions: x"}},
                           .assign_error = "import: refused"};
  auto text = base::Json(full).dump();
  EXPECT_EQ(text, R"({"applied_at":"2026-12-15T10:00:00.5Z","enabled_rules":2,"compiled":1,)"
                  R"("errors":[{"rule_id":"r1","rule_name":"Rule one","error":"building conditions: x"}],)"
                  R"("assign_error":"import: refused"})");
  PolicyCompileStatus back;
  ASSERT_TRUE(base::decode_json_text(text, back));
  // Comparing whole objects covers the nested error entry along with the plain fields.
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace cvbgp::bgp
