#include <gtest/gtest.h>

#include "bgp/policy_compiler_actions.hpp"
#include "bgp/policy_compiler_conditions.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

policy::PolicyRule rule_with(std::vector<policy::Action> actions) {
  return policy::PolicyRule{.id = "r1", .actions = std::move(actions)};
}

TEST(BuildActions, EachTypeAndWhatLaterActionsReplace) {
  struct Case {
    const char* name;
    std::vector<policy::Action> actions;
    speaker::Actions want;
  };
  using RA = speaker::RouteAction;
  for (const auto& c : std::vector<Case>{
           {"accept", {{"accept", ""}}, {.route_action = RA::accept}},
           {"reject", {{"reject", ""}}, {.route_action = RA::reject}},
           {"blackhole then accept keeps self",
            {{"blackhole", ""}, {"accept", ""}},
            {.route_action = RA::accept, .next_hop = "self"}},
           {"local pref", {{"set_local_pref", "150"}}, {.local_pref = 150}},
           {"local pref abc", {{"set_local_pref", "abc"}}, {.local_pref = 0}},
           {"local pref too big", {{"set_local_pref", "99999999999"}}, {.local_pref = 4294967295u}},
           {"local pref signed", {{"set_local_pref", "-5"}}, {.local_pref = 0}},
           {"later med wins", {{"set_med", "10"}, {"set_med", "20"}}, {.med = 20}},
           {"prepend 1", {{"prepend_1x", ""}}, {.as_path_prepend = speaker::AsPathPrepend{test_fabric::kAsn, 1}}},
           {"prepend 3 replaces 2",
            {{"prepend_2x", ""}, {"prepend_3x", ""}},
            {.as_path_prepend = speaker::AsPathPrepend{test_fabric::kAsn, 3}}},
           {"next hop unchecked", {{"set_next_hop", "10.255.0.1"}}, {.next_hop = "10.255.0.1"}},
           {"communities by kind",
            {{"add_community", "65550:0:100"},
             {"add_community", "65000:1"},
             {"add_community", "65550:0:101"},
             {"del_community", "65535:65281"},
             {"del_community", "65550:0:1"}},
            {.communities = {.add = {"65000:1"}, .remove = {"65535:65281"}},
            .large_communities = {.add = {"65550:0:100", "65550:0:101"}, .remove = {"65550:0:1"}}}},
           {"unknown ignored", {{"teleport", "x"}}, {}},
       }) {
    EXPECT_EQ(build_actions(rule_with(c.actions), test_fabric::kAsn), c.want) << c.name;
  }
}

struct FakeTables {
  std::map<std::string, std::vector<std::string>> by_type;
  std::map<std::uint32_t, std::vector<std::string>> by_asn;
  std::map<std::string, std::string> edges;  // lower-case short name -> address

  NeighborLookups lookups() const {
    return {
        .by_type = [this](std::string_view t) { auto it = by_type.find(std::string(t)); return it == by_type.end() ? std::vector<std::string>{} : it->second; },
        .by_asn = [this](std::uint32_t a) { auto it = by_asn.find(a); return it == by_asn.end() ? std::vector<std::string>{} : it->second; },
        .edge_address = [this](std::string_view s) {
          std::string lower(s);
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          auto it = edges.find(lower);
          return it == edges.end() ? std::string{} : it->second;
        },
    };
  }
};

ConditionPlan plan(const FakeTables& t, std::vector<policy::Condition> conditions) {
  auto p = plan_conditions(policy::PolicyRule{.id = "ID", .conditions = std::move(conditions)}, t.lookups());
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : ConditionPlan{};
}

TEST(PlanConditions, SetsAndSlotsPerType) {
  FakeTables t{.by_type = {{"upstream", {"192.0.2.1", "2001:db8::1"}}},
               .by_asn = {{174, {"198.51.100.1"}}},
               .edges = {{"hou", "10.0.0.1"}}};
  auto p = plan(t, {{"peer_type", "upstream"}, {"has_community", "65550:0:201"}});
  EXPECT_EQ(
      p.sets,
      (std::vector<speaker::DefinedSet>{
          {.type = speaker::DefinedSetType::neighbor,
           .name = "cv-set-ID-peertype-upstream",
           .entries = {"192.0.2.1/32", "2001:db8::1/128"}},
          {.type = speaker::DefinedSetType::large_community, .name = "cv-set-ID-comm", .entries = {"65550:0:201"}},
      }));
  EXPECT_EQ(p.conditions.neighbor_set, (speaker::SetMatch{"cv-set-ID-peertype-upstream", speaker::MatchType::any}));
  EXPECT_EQ(p.conditions.large_community_set, (speaker::SetMatch{"cv-set-ID-comm", speaker::MatchType::any}));
  EXPECT_FALSE(p.conditions.community_set);
  EXPECT_TRUE(p.unresolved.empty());

  auto edge = plan(t, {{"edge", "HOU"}});
  ASSERT_EQ(edge.sets.size(), 1u);
  EXPECT_EQ(edge.sets[0].name, "cv-set-ID-edge-HOU");
  EXPECT_EQ(edge.sets[0].entries, (std::vector<std::string>{"10.0.0.1/32"}));

  auto rest = plan(t, {{"neighbor_asn", "174"}, {"origin_asn", "64500"}, {"no_community", "65535:65281"},
                       {"prefix_match", "203.0.113.0/24"}, {"colour", "blue"}});
  EXPECT_EQ(
      rest.sets,
      (std::vector<speaker::DefinedSet>{
          {.type = speaker::DefinedSetType::neighbor, .name = "cv-set-ID-nasn-174", .entries = {"198.51.100.1/32"}},
          {.type = speaker::DefinedSetType::as_path, .name = "cv-set-ID-origin", .entries = {"_64500$"}},
          {.type = speaker::DefinedSetType::community, .name = "cv-set-ID-nocomm", .entries = {"65535:65281"}},
          {.type = speaker::DefinedSetType::prefix,
           .name = "cv-set-ID-pfx",
           .prefixes = {{.prefix = "203.0.113.0/24"}}},
      }));
  EXPECT_EQ(rest.conditions.community_set, (speaker::SetMatch{"cv-set-ID-nocomm", speaker::MatchType::invert}));
  EXPECT_EQ(rest.conditions.as_path_set, (speaker::SetMatch{"cv-set-ID-origin", speaker::MatchType::any}));
  EXPECT_EQ(rest.conditions.prefix_set, (speaker::SetMatch{"cv-set-ID-pfx", speaker::MatchType::any}));
}

TEST(PlanConditions, NeighbourConditionNamingNobodyMatchesNothing) {
  FakeTables t{.by_type = {{"upstream", {"192.0.2.1"}}}, .edges = {{"hou", "10.0.0.1"}}};
  struct Case {
    const char* name;
    std::vector<policy::Condition> conditions;
    std::string slot;
    std::size_t unresolved;
  };
  for (const auto& c : std::vector<Case>{
           {"no customer", {{"peer_type", "customer"}}, "cv-set-ID-peertype-customer", 1},
           {"unknown edge", {{"edge", "nyc"}}, "cv-set-ID-edge-nyc", 1},
           {"nobody of AS 174", {{"neighbor_asn", "174"}}, "cv-set-ID-nasn-174", 1},
           {"later resolved keeps nothing", {{"peer_type", "customer"}, {"edge", "hou"}}, "cv-set-ID-peertype-customer", 1},
           {"later unresolved wins", {{"edge", "hou"}, {"peer_type", "customer"}}, "cv-set-ID-peertype-customer", 1},
           {"last resolved counts", {{"edge", "hou"}, {"peer_type", "upstream"}}, "cv-set-ID-peertype-upstream", 0},
       }) {
    auto p = plan(t, c.conditions);
    ASSERT_TRUE(p.conditions.neighbor_set) << c.name;
    EXPECT_EQ(p.conditions.neighbor_set->name, c.slot) << c.name;
    EXPECT_EQ(p.unresolved.size(), c.unresolved) << c.name;
    for (const auto& s : p.sets) {
      if (s.name == c.slot && c.unresolved > 0) {
        EXPECT_TRUE(s.entries.empty()) << c.name;
      }
    }
  }
}

TEST(PlanConditions, SameKindSharesTheSetAndTheLastWins) {
  auto p = plan({}, {{"has_community", "65000:1"}, {"has_community", "65550:0:7"}});
  ASSERT_EQ(p.sets.size(), 2u);
  EXPECT_EQ(p.sets[0].name, p.sets[1].name);
  EXPECT_EQ(p.conditions.community_set, (speaker::SetMatch{"cv-set-ID-comm", speaker::MatchType::any}));
  EXPECT_EQ(p.conditions.large_community_set, (speaker::SetMatch{"cv-set-ID-comm", speaker::MatchType::any}));
}

TEST(PlanConditions, UnreadableAsnFailsTheRule) {
  struct Case {
    policy::Condition condition;
    const char* error;
  };
  for (const auto& c : {Case{{"neighbor_asn", "AS174"}, "invalid neighbor ASN \"AS174\": not a decimal number"},
                        Case{{"neighbor_asn", ""}, "invalid neighbor ASN \"\": not a decimal number"},
                        Case{{"origin_asn", "4294967296"}, "invalid origin ASN \"4294967296\": out of range for 32 bits"},
                        Case{{"origin_asn", " 1"}, "invalid origin ASN \" 1\": not a decimal number"}}) {
    auto p = plan_conditions(policy::PolicyRule{.id = "ID", .conditions = {c.condition}}, FakeTables{}.lookups());
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error().message(), c.error);
  }
}

TEST(HostPrefix, ByFamily) {
  EXPECT_EQ(host_prefix("192.0.2.1"), "192.0.2.1/32");
  EXPECT_EQ(host_prefix("2001:db8::1"), "2001:db8::1/128");
}

}  // namespace
}  // namespace cvbgp::bgp
