// The fabric import filter and origin tagging on an edge server over the
// in-memory speaker: the objects built for each kind of configuration, what
// a failing speaker leaves behind, and the route a two-tag path takes on the
// speaker's own policy engine.
#include <algorithm>
#include <map>
#include <set>

#include "../speaker/policy_test_support.hpp"
#include "bgp/fabric_tag.hpp"
#include "edge_server_fixture.hpp"
#include "speaker/policy/engine.hpp"

namespace cvbgp::edge {
namespace {

// Drives an edge server against the in-memory speaker and reads back the defined sets, policies
// and assignments that result. FabricFilterTest first gives the central a session; the tests then
// hand a FabricConfig to receive_fabric_config() or call apply_edge_origin_tagging(). What they
// compare is the speaker's recorded state, not the server's own view of it. The speaker's call
// list is shared and cumulative, so a count of soft resets covers everything since the last
// clear_calls(). The last test loads the same objects into the real policy engine to see which
// statement wins.
constexpr const char* kCentral = "10.0.0.1";

// Backbone health set by the test; unknown addresses are down.
class FabricFilterHealth final : public BackboneHealth {
 public:
  // The set has no transparent comparison, so a string_view has to become a string before the
  // lookup.
  bool is_backbone_up(std::string_view ip) const override { return up.contains(std::string(ip)); }
  // Each call replaces the whole list, so a test sees the targets of the latest one.
  void set_targets(std::vector<BackboneTarget> t) override { targets = std::move(t); }
  std::set<std::string> up;
  std::vector<BackboneTarget> targets;
};

// Covers the three ways a tag can be configured: 65550:1:100 is accepted without a map entry,
// 65550:1:200 is mapped to a backbone address, and 65550:1:300 is mapped with an empty address.
FabricConfig mapped_fabric() {
  FabricConfig c;
  c.fabric_id = "fab-1";
  c.accept_communities = {"65550:1:100", "65550:1:200", "65550:1:300"};
  c.next_hop_map = {{"65550:1:200", "10.255.137.2", "b"}, {"65550:1:300", "", "c"}};
  return c;
}

class FabricFilterTest : public EdgeServerTest {
 protected:
  // The central's session exists, as start() would leave it.
  FabricFilterTest() {
    EXPECT_TRUE(bgp->add_ibgp_neighbor(root, kCentral, "Central RR", "Central Route Reflector"));
    // Forgets the call that added the session, so that a test can expect an empty call list or
    // count from zero.
    fake->clear_calls();
  }
  // Built on first use, because the server is constructed from `cfg`: a test that changes `cfg`
  // must do so before its first edge() call. The pointer is only borrowed from the base fixture. A
  // further make_edge() destroys the server it points to, so from then on use the reference which
  // that call returns.
  Server& edge() {
    if (!edge_) {
      edge_ = &make_edge();
    }
    return *edge_;
  }
  speaker::PolicyAssignment central_import() const {
    return fake->assignment({.neighbor = kCentral}, speaker::PolicyDirection::import_);
  }
  // Keeps the order of the statements in the policy. A missing policy gives an empty list, the
  // same as a policy without statements.
  std::vector<std::string> statement_names() const {
    std::vector<std::string> out;
    if (auto p = fake->policy("fabric-import-filter"))
      for (const auto& s : p->statements) out.push_back(s.name);
    return out;
  }
  // A missing statement is recorded as a failure but does not end the test; the caller goes on
  // with an empty statement.
  speaker::Statement statement(std::string_view name) const {
    auto p = fake->policy("fabric-import-filter");
    if (p)
      for (const auto& s : p->statements)
        if (s.name == name) return s;
    ADD_FAILURE() << "no statement " << name;
    return {};
  }
  long soft_resets() const {
    auto calls = fake->calls();
    return std::ranges::count(calls, std::string("soft_reset ") + kCentral + " in");
  }

 private:
  Server* edge_ = nullptr;
};

TEST_F(FabricFilterTest, StandaloneRejectsEverythingFromTheCentralAndIgnoresTheMap) {
  auto c = mapped_fabric();
  // Everything else in the config stays valid, so the missing accept statements below are due to
  // this flag alone.
  c.is_standalone = true;
  edge().receive_fabric_config(c);

  EXPECT_EQ(statement_names(), std::vector<std::string>{"fabric-import-filter-reject"});
  auto reject = statement("fabric-import-filter-reject");
  // Empty conditions match every route, so this one statement rejects all of them.
  EXPECT_EQ(reject.conditions, speaker::Conditions{});
  EXPECT_EQ(reject.actions.route_action, speaker::RouteAction::reject);
  EXPECT_EQ(central_import().policies, std::vector<std::string>{"fabric-import-filter"});
  EXPECT_EQ(central_import().default_action, speaker::DefaultAction::reject);
  EXPECT_EQ(soft_resets(), 1);
  // The entry for b would have needed this set; its absence shows that the map was not built at
  // all.
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::large_community, "fabric-nh-b"));
}

TEST_F(FabricFilterTest, MappedEntriesComeFirstInMapOrderThenTheFabricAccept) {
  edge().receive_fabric_config(mapped_fabric());

  // The order matters because the first matching statement decides. The last one also matches
  // 65550:1:200 and 65550:1:300, so placed earlier it would accept those routes before their next
  // hop was rewritten.
  EXPECT_EQ(statement_names(), (std::vector<std::string>{"fabric-import-filter-nh-b", "fabric-import-filter-nh-c",
                                                         "fabric-import-filter-accept-fabric"}));
  auto nh_set = fake->defined_set(speaker::DefinedSetType::large_community, "fabric-nh-b");
  ASSERT_TRUE(nh_set);
  EXPECT_EQ(nh_set->entries, std::vector<std::string>{"65550:1:200"});
  auto all = fake->defined_set(speaker::DefinedSetType::large_community, "fabric-accept-all");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->entries, mapped_fabric().accept_communities);

  // No checker: the backbone counts as up, with the default wave preference.
  auto b = statement("fabric-import-filter-nh-b");
  EXPECT_EQ(b.conditions.large_community_set->name, "fabric-nh-b");
  EXPECT_EQ(b.actions.route_action, speaker::RouteAction::accept);
  EXPECT_EQ(b.actions.next_hop, "10.255.137.2");
  EXPECT_EQ(b.actions.local_pref, 200u);
  // No backbone address: a bare accept.
  auto c = statement("fabric-import-filter-nh-c");
  // Compares the whole action set, so a next hop or local preference set by mistake would fail
  // here too.
  EXPECT_EQ(c.actions, speaker::Actions{.route_action = speaker::RouteAction::accept});
  EXPECT_EQ(statement("fabric-import-filter-accept-fabric").conditions.large_community_set->name, "fabric-accept-all");

  EXPECT_EQ(central_import().policies, std::vector<std::string>{"fabric-import-filter"});
  EXPECT_EQ(central_import().default_action, speaker::DefaultAction::reject);
  EXPECT_EQ(soft_resets(), 1);
  auto m = messages();
  EXPECT_NE(std::ranges::find(m, "Fabric import: community filter + MPLS next-hop rewriting applied"), m.end());
  EXPECT_NE(std::ranges::find(m, "Fabric config received from central"), m.end());
}

// One backbone state and the actions expected for it. A 0 in `wave` or `fallback` stands for the
// built-in preference, 200 or 80, and an empty `next_hop` means the route keeps the one it came
// with.
struct LocalPrefCase {
  const char* name;
  std::uint32_t wave, fallback;
  bool up;
  std::optional<std::string> next_hop;
  std::uint32_t local_pref;
};

class FabricFilterLocalPref : public FabricFilterTest, public testing::WithParamInterface<LocalPrefCase> {};

TEST_P(FabricFilterLocalPref, BackboneHealthPicksTheActions) {
  const auto& p = GetParam();
  auto health = std::make_shared<FabricFilterHealth>();
  if (p.up) health->up.insert("10.255.137.2");
  // Given before the config arrives, so that the state of the backbone is known when the
  // statements are built.
  edge().set_backbone_health(health);
  auto c = mapped_fabric();
  c.wave_local_pref = p.wave;
  c.fallback_local_pref = p.fallback;
  edge().receive_fabric_config(c);

  auto b = statement("fabric-import-filter-nh-b");
  EXPECT_EQ(b.actions.route_action, speaker::RouteAction::accept);
  EXPECT_EQ(b.actions.next_hop, p.next_hop);
  // With 150 and 90 configured, an up backbone gives 150 and the mapped next hop. A down one gives
  // 90 and no next hop, yet the route is still accepted.
  EXPECT_EQ(b.actions.local_pref, p.local_pref);
  // The checker watches every entry, the one without a backbone address too.
  ASSERT_EQ(health->targets.size(), 2u);
  EXPECT_EQ(health->targets[0], (BackboneTarget{"b", "10.255.137.2", "65550:1:200"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FabricFilterLocalPref,
                         testing::Values(LocalPrefCase{"UpDefault", 0, 0, true, "10.255.137.2", 200},
                                         LocalPrefCase{"DownDefault", 0, 0, false, std::nullopt, 80},
                                         LocalPrefCase{"UpGiven", 150, 90, true, "10.255.137.2", 150},
                                         LocalPrefCase{"DownGiven", 150, 90, false, std::nullopt, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FabricFilterTest, NoAcceptedCommunitiesLiftsTheFilterAndJudgesAgain) {
  edge().receive_fabric_config(mapped_fabric());
  // Leaves only the calls of the second config to be counted.
  fake->clear_calls();
  FabricConfig open;
  open.fabric_id = "fab-1";
  edge().receive_fabric_config(open);

  // An empty accept list on an edge that is not standalone means no filtering: the policy is
  // deleted, and the default goes back from reject to accept.
  EXPECT_FALSE(fake->policy("fabric-import-filter"));
  EXPECT_TRUE(central_import().policies.empty());
  EXPECT_EQ(central_import().default_action, speaker::DefaultAction::accept);
  // Routes the old filter rejected come back.
  EXPECT_EQ(soft_resets(), 1);
}

TEST_F(FabricFilterTest, InvalidCommunitiesAreSkippedAndAnAllInvalidListRejectsEverything) {
  auto c = mapped_fabric();
  // The second entry is not a community at all; the third has a last part above 4294967295, the
  // largest 32-bit value.
  c.accept_communities = {"65550:1:100", "not-a-tag", "65550:1:99999999999"};
  // Two parts instead of three, so the entry for b loses both its statement and its set.
  c.next_hop_map[0].community = "65550:1";
  edge().receive_fabric_config(c);
  // Entry c keeps its statement although 65550:1:300 is no longer in the accepted list: map
  // entries are not checked against that list.
  EXPECT_EQ(statement_names(),
            (std::vector<std::string>{"fabric-import-filter-nh-c", "fabric-import-filter-accept-fabric"}));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::large_community, "fabric-nh-b"));
  EXPECT_EQ(fake->defined_set(speaker::DefinedSetType::large_community, "fabric-accept-all")->entries,
            std::vector<std::string>{"65550:1:100"});

  // A list with only invalid entries is not treated as an empty one. The filter stays in place
  // with an empty set and a rejecting default, where an empty list would have lifted it.
  c.accept_communities = {"bad"};
  c.next_hop_map.clear();
  edge().receive_fabric_config(c);
  EXPECT_EQ(statement_names(), std::vector<std::string>{"fabric-import-filter-accept-fabric"});
  EXPECT_TRUE(fake->defined_set(speaker::DefinedSetType::large_community, "fabric-accept-all")->entries.empty());
  EXPECT_EQ(central_import().default_action, speaker::DefaultAction::reject);
}

TEST_F(FabricFilterTest, AFailedAssignmentLeavesTheCentralRejectingEverything) {
  // The first config succeeds, so there is a working filter to lose when the second one fails.
  edge().receive_fabric_config(mapped_fabric());
  fake->fail("add_policy", "policy refused");
  fake->fail("add_policy_assignment", "assignment refused");
  edge().receive_fabric_config(mapped_fabric());

  // The old policy is no longer assigned and the new one could not be, but the default still
  // rejects, so the failure does not open the session to unfiltered routes.
  EXPECT_TRUE(central_import().policies.empty());
  EXPECT_EQ(central_import().default_action, speaker::DefaultAction::reject);
  auto m = messages();
  EXPECT_NE(std::ranges::find(m, "Fabric import: speaker operation failed"), m.end());
  // The rebuild still ran to the end.
  EXPECT_EQ(soft_resets(), 2);
}

TEST_F(FabricFilterTest, WithoutACentralNothingIsTouchedButTheConfigIsSaved) {
  // Must come before the first edge() call, which builds the server from `cfg`.
  cfg.edge.central_rr.clear();
  edge().receive_fabric_config(mapped_fabric());
  EXPECT_TRUE(fake->calls().empty());
  EXPECT_EQ(edge().fabric_config(), mapped_fabric());
  auto saved = base::Json::parse(read_state(), nullptr, false);
  EXPECT_EQ(saved["fabric_config"]["fabric_id"], "fab-1");
}

TEST_F(FabricFilterTest, TheSavedConfigIsRebuiltAtStart) {
  edge().receive_fabric_config(mapped_fabric());
  ASSERT_TRUE(fake->policy("fabric-import-filter"));
  // The speaker outlives both servers and would still hold the first one's policy. Deleting it
  // ensures that the statements found below were built by the restarted server.
  ASSERT_TRUE(fake->delete_policy(base::Context::background(), "fabric-import-filter"));

  auto& restarted = make_edge();
  restore(restarted);
  // The entries for b and c and the general accept, as in the first build.
  EXPECT_EQ(statement_names().size(), 3u);
  EXPECT_EQ(restarted.fabric_config(), mapped_fabric());
}

TEST_F(FabricFilterTest, OriginTaggingMarksRoutesOfTheLocalRouters) {
  // Adds an IPv6 router to the two IPv4 ones of the fixture, to cover both host prefix lengths,
  // /32 and /128.
  cfg.edge.local_mx.push_back({"2001:db8::3", "mx3", "v6 router"});
  edge().apply_edge_origin_tagging(root);

  auto sources = fake->defined_set(speaker::DefinedSetType::neighbor, "mx-sources");
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->entries, (std::vector<std::string>{"10.0.0.3/32", "10.0.0.4/32", "2001:db8::3/128"}));
  auto policy = fake->policy("edge-origin-tag");
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->statements.size(), 1u);
  const auto& tag = policy->statements[0];
  EXPECT_EQ(tag.name, "tag-origin");
  EXPECT_EQ(tag.conditions.neighbor_set->name, "mx-sources");
  EXPECT_EQ(tag.actions.route_action, speaker::RouteAction::accept);
  // The last part is derived from the edge's short name, "ams1", not from its full name.
  std::string expected = fmt::format("65550:2:{}", bgp::edge_community_value("ams1"));
  EXPECT_EQ(tag.actions.large_communities.add, std::vector<std::string>{expected});
  EXPECT_TRUE(tag.actions.large_communities.remove.empty());
  // An empty target reads the global assignment, not that of a single neighbor.
  auto global = fake->assignment({}, speaker::PolicyDirection::import_);
  EXPECT_EQ(global.policies, std::vector<std::string>{"edge-origin-tag"});
  // Tagging must not filter: routes from neighbors outside mx-sources match no statement and pass
  // by this default.
  EXPECT_EQ(global.default_action, speaker::DefaultAction::accept);
  auto calls = fake->calls();
  EXPECT_EQ(std::ranges::count_if(calls, [](const auto& c) { return c.starts_with("soft_reset"); }), 0);
  auto m = messages();
  EXPECT_NE(std::ranges::find(m, "Edge origin community tagging applied"), m.end());
}

// A speaker call to refuse, the message it must log, and whether the policy exists afterwards.
struct OriginFailureCase {
  const char* method;
  const char* message;
  bool policy_made;
};

class OriginTaggingFailure : public FabricFilterTest, public testing::WithParamInterface<OriginFailureCase> {};

TEST_P(OriginTaggingFailure, TheFirstFailureIsLoggedAndStopsIt) {
  fake->fail(GetParam().method, "refused");
  edge().apply_edge_origin_tagging(root);
  auto m = messages();
  EXPECT_NE(std::ranges::find(m, GetParam().message), m.end());
  EXPECT_EQ(std::ranges::find(m, "Edge origin community tagging applied"), m.end());
  // The steps run in the order set, policy, assignment, and nothing is rolled back. A refused
  // assignment therefore leaves the policy behind, unassigned, while the earlier failures stop
  // before it is made.
  EXPECT_EQ(fake->policy("edge-origin-tag").has_value(), GetParam().policy_made);
  EXPECT_TRUE(fake->assignment({}, speaker::PolicyDirection::import_).policies.empty());
}

// The method names double as test names, so they must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Steps, OriginTaggingFailure,
    testing::Values(OriginFailureCase{"add_defined_set", "Failed to create MX neighbor set for origin tagging", false},
                    OriginFailureCase{"add_policy", "Failed to create origin tagging policy", false},
                    OriginFailureCase{"add_policy_assignment", "Failed to assign origin tagging policy", true}),
    [](const auto& info) { return std::string(info.param.method); });

// The objects the edge built, loaded into the speaker's own engine.
TEST_F(FabricFilterTest, ARouteWithTwoMappedTagsTakesTheFirstEntry) {
  // Gives both entries a backbone address, so that the resulting next hop tells which statement
  // matched.
  auto c = mapped_fabric();
  c.next_hop_map = {{"65550:1:200", "10.255.137.2", "b"}, {"65550:1:300", "10.255.137.3", "c"}};
  edge().receive_fabric_config(c);

  speaker::policy::Engine engine;
  auto sets = fake->list_defined_sets(root, std::nullopt);
  ASSERT_TRUE(sets);
  // The sets go in before the policy whose statements name them, and the policy before the
  // assignment that refers to it.
  for (const auto& set : *sets) ASSERT_TRUE(engine.add_defined_set(set));
  ASSERT_TRUE(engine.add_policy(*fake->policy("fabric-import-filter"), false));
  ASSERT_TRUE(engine.add_assignment(central_import(), speaker::AssignmentMode::replace));

  using namespace speaker::policy;
  struct Case {
    std::vector<speaker::LargeCommunity> tags;
    speaker::Verdict verdict;
    std::optional<std::string> next_hop;
  };
  const Case cases[] = {
      {{{65550, 1, 300}, {65550, 1, 200}}, speaker::Verdict::accept, "10.255.137.2"},
      {{{65550, 1, 300}}, speaker::Verdict::accept, "10.255.137.3"},
      {{{65550, 1, 100}}, speaker::Verdict::accept, std::nullopt},
      {{{65550, 1, 999}}, speaker::Verdict::reject, std::nullopt},
  };
  for (const auto& k : cases) {
    Route r;
    // The assignment belongs to the central's session, so the route has to come from that neighbor
    // for the filter to apply.
    r.neighbor = address(kCentral);
    r.attributes.large_communities = k.tags;
    std::optional<speaker::Attributes> changed;
    EXPECT_EQ(engine.evaluate_import(r.subject(), r.attributes, changed), k.verdict);
    if (k.next_hop) {
      ASSERT_TRUE(changed);
      EXPECT_EQ(changed->next_hop, address(k.next_hop->c_str()));
      EXPECT_EQ(changed->local_pref, 200u);
    } else if (changed) {
      // The engine may or may not hand back attributes for a route that was not rewritten; if it
      // does, no preference may have been set.
      EXPECT_FALSE(changed->local_pref);
    }
  }
}

}  // namespace
}  // namespace cvbgp::edge
