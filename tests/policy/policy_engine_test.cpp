#include "policy/policy_engine.hpp"

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

std::vector<std::string> ids(const std::vector<RulePtr>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r->id);
  return out;
}

PolicyRule rule(std::string id, std::string direction, std::int64_t priority) {
  return PolicyRule{.id = std::move(id), .name = "n", .direction = std::move(direction), .priority = priority};
}

TEST(PolicyEngineSeed, ListsTheEightDefaultsInOrder) {
  PolicyEngine engine;
  engine.seed_defaults(65550);
  auto rules = engine.list();
  EXPECT_EQ(ids(rules), (std::vector<std::string>{"default-no-export", "default-no-cogent", "default-prepend-1x",
                                                  "default-prepend-2x", "default-prepend-3x", "default-blackhole",
                                                  "default-customer-import", "default-upstream-import"}));
  for (const auto& r : rules) {
    EXPECT_TRUE(r->is_enabled) << r->id;
    EXPECT_TRUE(r->match_all) << r->id;
    EXPECT_FALSE(base::is_zero(r->created_at)) << r->id;
    EXPECT_EQ(r->created_at, rules[0]->created_at) << "one moment of seeding";
    EXPECT_EQ(r->updated_at, r->created_at) << r->id;
  }
}

TEST(PolicyEngineSeed, RulesCarryTheLocalASNCommunities) {
  struct Case {
    const char* id;
    const char* name;
    const char* direction;
    std::int64_t priority;
    std::vector<Condition> conditions;
    std::vector<Action> actions;
  };
  const Case cases[] = {
      {"default-customer-import", "Customer Import - Set LP 150", "import", 100, {{"peer_type", "customer"}},
       {{"set_local_pref", "150"}, {"add_community", "65550:0:100"}, {"accept", ""}}},
      {"default-upstream-import", "Upstream Import - Set LP 100", "import", 200, {{"peer_type", "upstream"}},
       {{"set_local_pref", "100"}, {"accept", ""}}},
      {"default-blackhole", "Blackhole Community", "import", 10, {{"has_community", "65550:0:666"}},
       {{"blackhole", ""}}},
      {"default-no-export", "No Export Community", "export", 10, {{"has_community", "65535:65281"}}, {{"reject", ""}}},
      {"default-prepend-1x", "Prepend 1x to Upstreams", "export", 100,
       {{"has_community", "65550:0:201"}, {"peer_type", "upstream"}}, {{"prepend_1x", ""}}},
      {"default-prepend-2x", "Prepend 2x to Upstreams", "export", 101,
       {{"has_community", "65550:0:202"}, {"peer_type", "upstream"}}, {{"prepend_2x", ""}}},
      {"default-prepend-3x", "Prepend 3x to Upstreams", "export", 102,
       {{"has_community", "65550:0:203"}, {"peer_type", "upstream"}}, {{"prepend_3x", ""}}},
      {"default-no-cogent", "No Export to Cogent", "export", 50,
       {{"has_community", "65550:0:301"}, {"neighbor_asn", "174"}}, {{"reject", ""}}},
  };
  PolicyEngine engine;
  engine.seed_defaults(65550);
  for (const auto& c : cases) {
    auto r = engine.get(c.id);
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->direction, c.direction) << c.id;
    EXPECT_EQ(r->priority, c.priority) << c.id;
    EXPECT_EQ(r->conditions, c.conditions) << c.id;
    EXPECT_EQ(r->actions, c.actions) << c.id;
  }
  EXPECT_EQ(engine.get("default-no-cogent")->description, "Do not export to Cogent (AS174) when tagged");

  PolicyEngine other;
  other.seed_defaults(4200000001);
  EXPECT_EQ(other.get("default-blackhole")->conditions[0].value, "4200000001:0:666");
}

TEST(PolicyEngine, SortsByDirectionTextThenPriority) {
  PolicyEngine engine;
  engine.seed_defaults(65550);
  // A changed default keeps its id and moves to its new place.
  auto blackhole = *engine.get("default-blackhole");
  blackhole.priority = 300;
  engine.set(blackhole);
  // Byte order: "Import" sorts before "export" and is stored as given.
  engine.set(rule("odd", "Import", 999));
  auto got = ids(engine.list());
  EXPECT_EQ(got.front(), "odd");
  EXPECT_EQ(got.back(), "default-blackhole");
  EXPECT_EQ(engine.get("odd")->direction, "Import");
  EXPECT_EQ(got.size(), 9u);
}

TEST(PolicyEngine, EqualKeysBothFollowTheExportRules) {
  PolicyEngine engine;
  engine.set(rule("b", "import", 5));
  engine.set(rule("a", "import", 5));
  engine.set(rule("x", "export", 900));
  auto got = ids(engine.list());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "x");
  EXPECT_TRUE((got[1] == "a" && got[2] == "b") || (got[1] == "b" && got[2] == "a"));
}

TEST(PolicyEngine, SetReplacesAndImportKeepsTheLaterDuplicate) {
  PolicyEngine engine;
  engine.set(rule("r1", "import", 1));
  engine.set(rule("r1", "export", 2));
  EXPECT_EQ(engine.list().size(), 1u);
  EXPECT_EQ(engine.get("r1")->direction, "export");

  auto first = rule("dup", "import", 1);
  first.name = "earlier";
  auto second = rule("dup", "import", 2);
  second.name = "later";
  engine.import({first, rule("other", "import", 3), second});
  EXPECT_EQ(engine.get("dup")->name, "later");
  EXPECT_EQ(engine.get("dup")->priority, 2);
  EXPECT_EQ(engine.list().size(), 3u);
}

TEST(PolicyEngine, HandedOutRecordsOutliveReplacementAndRemoval) {
  PolicyEngine engine;
  engine.set(rule("r", "import", 1));
  RulePtr before = engine.get("r");
  auto listed = engine.list();
  engine.set(rule("r", "import", 7));
  engine.remove("r");
  engine.remove("never-there");
  EXPECT_EQ(before->priority, 1);
  EXPECT_EQ(listed.at(0)->priority, 1);
  EXPECT_EQ(engine.get("r"), nullptr);
  EXPECT_TRUE(engine.list().empty());
}

TEST(PolicyEngine, DeletedDefaultComesBackWhenSeededAgainUnderStoredRules) {
  // A start: seed, then import what the file held (here: everything but one default).
  PolicyEngine before;
  before.seed_defaults(65550);
  before.remove("default-no-cogent");
  std::vector<PolicyRule> stored;
  for (const auto& r : before.list()) stored.push_back(*r);

  PolicyEngine after;
  after.seed_defaults(65550);
  after.import(stored);
  ASSERT_TRUE(after.get("default-no-cogent"));
  EXPECT_EQ(after.list().size(), 8u);
  EXPECT_EQ(after.get("default-no-export")->created_at, before.get("default-no-export")->created_at);
}

}  // namespace
}  // namespace cvbgp::policy
