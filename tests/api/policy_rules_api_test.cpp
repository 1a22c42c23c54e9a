// The policy-rule routes against the running admin server: every change is
// stored, saved and compiled; refusals change nothing.
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops_api_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

// The fixture gives each test a fresh folder and a server on it. dir must stay declared before
// api, which takes its path while being built and must be destroyed first.
class PolicyRulesApi : public ::testing::Test {
 protected:
  base::Json list() { return api.call("GET", "/api/policies").body; }
  // Searches a fresh listing, so it sees what the server holds now. An unknown id gives a JSON
  // null, which tests check with is_null().
  base::Json find(const std::string& id) {
    for (const auto& r : list())
      if (r["id"] == id) return r;
    return nullptr;
  }
  base::Json compile_status() { return api.call("GET", "/api/policies/compile-status").body; }
  // Tells whether the state was saved. A save renames a new file over the old one, and both exist
  // at that moment, so their inode numbers differ. Without a file the value is 0, so a first save
  // shows up as a change too.
  ino_t state_inode() const { return testing::file_inode(dir.path() / "state.json"); }

  // Leaves out id and is_enabled on purpose: the server then makes up an id and the rule starts
  // switched off. Tests that need a known id or an active rule add those keys themselves.
  static base::Json example_rule() {
    return base::Json::parse(R"({"name": "x", "direction": "import", "priority": 5,
      "conditions": [{"type": "peer_type", "value": "customer"}], "actions": [{"type": "reject", "value": ""}]})");
  }

  test::ScratchDir dir;
  testing::OpsApi api{dir.path()};
};

TEST_F(PolicyRulesApi, CreateStoresADisabledRuleThatTheCompilerDoesNotCount) {
  auto created = api.call("POST", "/api/policies", example_rule());
  ASSERT_EQ(created.status, 201) << created.text;
  const auto id = created.body["id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("rule-[0-9]+"))) << id;
  EXPECT_EQ(created.body["is_enabled"], false);
  EXPECT_EQ(created.body["conditions"][0]["value"], "customer");
  EXPECT_NE(created.body["created_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(find(id), created.body);

  // Counts the enabled rules from the listing instead of assuming a number, because the server may
  // hold seeded rules. The new rule is in the list but off, so the compiler's count must equal
  // this one, and one more after the toggle.
  int enabled = 0;
  for (const auto& r : list()) enabled += r["is_enabled"].get<bool>() ? 1 : 0;
  auto status = compile_status();
  EXPECT_EQ(status["enabled_rules"], enabled) << status.dump();
  EXPECT_NE(status["applied_at"], "0001-01-01T00:00:00Z") << "the create ran the compiler";

  // Switched on, it is counted.
  ASSERT_EQ(api.call("POST", "/api/policies/" + id + "/toggle").status, 200);
  EXPECT_EQ(compile_status()["enabled_rules"], enabled + 1);
}

// Posting an existing id is a replacement and not a conflict: it answers 201 again and takes a new
// creation time, where PUT keeps the old one.
TEST_F(PolicyRulesApi, CreateWithAKnownIdReplacesTheRuleAndItsCreationTime) {
  auto body = example_rule();
  body["id"] = "mine";
  body["created_at"] = "2001-02-03T04:05:06Z";  // never taken from the body
  auto first = api.call("POST", "/api/policies", body);
  ASSERT_EQ(first.status, 201) << first.text;
  EXPECT_NE(first.body["created_at"], "2001-02-03T04:05:06Z");

  body["name"] = "second";
  auto second = api.call("POST", "/api/policies", body);
  ASSERT_EQ(second.status, 201);
  EXPECT_EQ(find("mine")["name"], "second");
  // Compares the times as text, which follows time order because the fields run from year down to
  // second. It must be strictly later, so equal stamps for the two creates would fail.
  EXPECT_GT(second.body["created_at"].get<std::string>(), first.body["created_at"].get<std::string>());
  // Looking up by id stops at the first match and would miss a duplicate, so the copies are
  // counted: the second create must replace the entry, not append one.
  int copies = 0;
  for (const auto& r : list()) copies += r["id"] == "mine" ? 1 : 0;
  EXPECT_EQ(copies, 1);
}

// PUT replaces the rule rather than merging into it. The rule is created enabled so that the
// missing is_enabled in the change has a visible effect: it falls back to false.
TEST_F(PolicyRulesApi, UpdateKeepsThePathIdAndCreationTimeAndTakesTheRestFromTheBody) {
  auto body = example_rule();
  body["id"] = "r1";
  body["is_enabled"] = true;
  auto created = api.call("POST", "/api/policies", body);
  ASSERT_EQ(created.status, 201);

  auto change = example_rule();
  change["id"] = "other";  // ignored
  change["name"] = "renamed";  // and no is_enabled: the rule goes off
  auto updated = api.call("PUT", "/api/policies/r1", change);
  ASSERT_EQ(updated.status, 200) << updated.text;
  EXPECT_EQ(updated.body["id"], "r1");
  EXPECT_EQ(updated.body["name"], "renamed");
  EXPECT_EQ(updated.body["is_enabled"], false);
  EXPECT_EQ(updated.body["created_at"], created.body["created_at"]);
  EXPECT_TRUE(find("other").is_null());
  EXPECT_EQ(find("r1"), updated.body);
}

// Takes three marks before the refused calls: the list, the state file's inode and the time of the
// last compile. All three must be the same afterwards, which covers storing, saving and compiling
// separately.
TEST_F(PolicyRulesApi, UnknownIdsAreRefusedBeforeTheBodyAndStoreNothing) {
  const auto before = list();
  const auto inode = state_inode();
  const auto applied = compile_status()["applied_at"];
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {
      {"PUT", "/api/policies/nope"},
      {"PUT", "/api/policies/types"},  // the fixed catalogue is no rule
      {"PUT", "/api/policies/compile-status"},
      {"POST", "/api/policies/nope/toggle"},
  };
  for (const auto& c : cases) {
    // Each target is tried with a good rule and with text that isn't JSON. Both must give 404; a
    // 400 for the second would mean that the body was decoded before the id was looked up.
    for (const auto& body : {example_rule().dump(), std::string("not json")}) {
      auto a = api.raw(c.method, c.target, body);
      EXPECT_EQ(a.status, 404) << c.method << " " << c.target;
      EXPECT_EQ(a.body, base::Json({{"error", "policy not found"}})) << a.text;
    }
  }
  EXPECT_EQ(list(), before);
  EXPECT_EQ(state_inode(), inode) << "a refused change rewrote the state file";
  EXPECT_EQ(compile_status()["applied_at"], applied) << "a refused change ran the compiler";
}

TEST_F(PolicyRulesApi, BodiesThatAreNotOneRuleObjectAre400AndChangeNothing) {
  // The rule r1 has to exist first, because PUT on an unknown id answers 404 without looking at
  // the body and the decoder's errors would never show.
  auto body = example_rule();
  body["id"] = "r1";
  ASSERT_EQ(api.call("POST", "/api/policies", body).status, 201);
  const auto before = list();
  const auto inode = state_inode();
  struct Case {
    std::string body;
    std::string error;  // part of the decoder's message
  } cases[] = {
      {"", "parsing JSON"},
      {"{\"name\": ", "parsing JSON"},
      {"null", "cannot decode null as object"},
      {"[]", "cannot decode array as object"},
      {"\"rule\"", "cannot decode string as object"},
      {R"({"priority": "high"})", "priority"},
      {R"({"is_enabled": "yes"})", "is_enabled"},
      {R"({"conditions": {"type": "edge"}})", "conditions"},
      {R"({"created_at": "yesterday"})", "created_at"},
  };
  for (const auto& c : cases) {
    // Create and update must refuse the same bodies with the same message part, so every case runs
    // through both.
    for (const auto& [method, target] : {std::pair{"POST", "/api/policies"}, std::pair{"PUT", "/api/policies/r1"}}) {
      auto a = api.raw(method, target, c.body);
      EXPECT_EQ(a.status, 400) << method << " " << c.body;
      EXPECT_NE(a.body.value("error", "").find(c.error), std::string::npos) << method << " " << c.body << ": " << a.text;
    }
  }
  EXPECT_EQ(list(), before);
  EXPECT_EQ(state_inode(), inode);
}

// Delete doesn't look for the rule first, in contrast to PUT and toggle: it answers 200 and goes
// through save and compile even when there was nothing to remove.
TEST_F(PolicyRulesApi, DeleteOfAnUnknownIdStillSavesAndCompiles) {
  // Read straight before the single delete, so a difference can come from that call alone.
  const auto inode = state_inode();
  const auto applied = compile_status()["applied_at"];
  auto a = api.call("DELETE", "/api/policies/never-was");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, base::Json({{"status", "deleted"}}));
  EXPECT_NE(state_inode(), inode) << "the state file was not rewritten";
  EXPECT_NE(compile_status()["applied_at"], applied) << "the compiler did not run";

  auto body = example_rule();
  body["id"] = "gone";
  ASSERT_EQ(api.call("POST", "/api/policies", body).status, 201);
  EXPECT_EQ(api.call("DELETE", "/api/policies/gone").status, 200);
  EXPECT_TRUE(find("gone").is_null());
}

TEST_F(PolicyRulesApi, ToggleFlipsTheFlagAndKeepsTheCreationTime) {
  auto body = example_rule();
  body["id"] = "t";
  auto created = api.call("POST", "/api/policies", body);
  ASSERT_EQ(created.status, 201);
  // The rule was created without is_enabled and is therefore off, so the first toggle must answer
  // true and the second false. The answer and the stored rule are both checked, since one could be
  // right without the other.
  for (bool want : {true, false}) {
    auto a = api.call("POST", "/api/policies/t/toggle");
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body, base::Json({{"status", "toggled"}, {"is_enabled", want}}));
    auto stored = find("t");
    EXPECT_EQ(stored["is_enabled"], want);
    EXPECT_EQ(stored["created_at"], created.body["created_at"]);
    // Equal is allowed here, because a toggle may fall within the same clock step as the create.
    EXPECT_GE(stored["updated_at"].get<std::string>(), created.body["updated_at"].get<std::string>());
  }
}

// Toggling before the comparison matters: the flag is then on, which differs from what a new rule
// gets, so losing it in the saved state would be noticed.
TEST_F(PolicyRulesApi, ChangesSurviveARestart) {
  auto body = example_rule();
  body["id"] = "kept";
  ASSERT_EQ(api.call("POST", "/api/policies", body).status, 201);
  ASSERT_EQ(api.call("POST", "/api/policies/kept/toggle").status, 200);
  const auto stored = find("kept");
  // A second server on the same folder plays the restart. The first is still running, so the rule
  // can reach the new one just through the state file.
  testing::OpsApi again(dir.path());
  base::Json found;
  // The loop runs over a member of a temporary answer; binding the range to that member keeps the
  // whole answer alive until the loop ends.
  for (const auto& r : again.call("GET", "/api/policies").body)
    if (r["id"] == "kept") found = r;
  EXPECT_EQ(found, stored);
}

// Each row holds type, label and placeholder, in that order. Conditions are compared in full and
// by position, so adding or moving one means changing this table. For the actions the test checks
// the number and two entries; has_value is the text "false", not a JSON boolean.
TEST_F(PolicyRulesApi, TypesListTheSevenConditionsInOrderAndTheElevenActions) {
  auto a = api.call("GET", "/api/policies/types");
  ASSERT_EQ(a.status, 200);
  const std::vector<std::vector<std::string>> conditions = {
      {"has_community", "Route has community", "65550:0:100"},
      {"no_community", "Route does NOT have community", "65550:0:100"},
      {"peer_type", "Peer type is", "customer, upstream, peer, internal"},
      {"prefix_match", "Prefix matches", "10.0.0.0/8"},
      {"origin_asn", "Origin ASN is", "65001"},
      {"neighbor_asn", "Neighbor ASN is", "174"},
      {"edge", "Received at edge", "HOU"},
  };
  ASSERT_EQ(a.body["conditions"].size(), conditions.size()) << a.text;
  for (std::size_t i = 0; i < conditions.size(); ++i)
    EXPECT_EQ(a.body["conditions"][i],
              base::Json({{"label", conditions[i][1]}, {"placeholder", conditions[i][2]}, {"type", conditions[i][0]}}));
  ASSERT_EQ(a.body["actions"].size(), 11u);
  EXPECT_EQ(a.body["actions"][0], base::Json({{"has_value", "false"}, {"label", "Accept route"}, {"type", "accept"}}));
  EXPECT_EQ(a.body["actions"][4]["placeholder"], "65550:0:100");
}

// A rule that the speaker refuses is still created with 201; the failure shows up in the compile
// status, under the rule's id and name.
TEST_F(PolicyRulesApi, CompileStatusNamesARuleTheSpeakerRefuses) {
  // The in-memory speaker takes any prefix text; the built daemon's test has the real refusal.
  api.admin().speaker().fail("add_defined_set", "invalid prefix foo", -1);
  auto body = example_rule();
  body["id"] = "broken";
  body["name"] = "Broken prefix rule";
  // The rule must be on, since a disabled one isn't counted by the compiler and would give the
  // speaker nothing to refuse.
  body["is_enabled"] = true;
  body["conditions"] = base::Json::array({{{"type", "prefix_match"}, {"value", "foo"}}});
  ASSERT_EQ(api.call("POST", "/api/policies", body).status, 201);
  auto status = compile_status();
  bool named = false;
  // Searches all errors for an entry with both the id and the name, so other errors in the list
  // don't upset the test.
  for (const auto& e : status["errors"]) named = named || (e["rule_id"] == "broken" && e["rule_name"] == "Broken prefix rule");
  EXPECT_TRUE(named) << status.dump();
  api.admin().speaker().clear_failures();
}

// Saving fails for the whole test because a path can't lead through a plain file. Changes must
// still be answered as usual and take effect in memory, with the failure going to the log.
TEST(FailedStateSave, IsLoggedAndChangesNoAnswer) {
  test::ScratchDir dir;
  { std::ofstream(dir / "not-a-folder") << "x"; }  // the state file's folder is a plain file
  // Starts capturing before the server is built, so messages from its start are captured as well.
  test::LogCapture logs;
  testing::OpsApi api(dir.path(), {.state_file = dir / "not-a-folder/state.json"});
  struct Case {
    const char* method;
    const char* target;
    base::Json body;
    // The cases form one sequence and can't be reordered: update and toggle need the rule from the
    // first, and deleting entry g-1 needs the group and the entry added just before. That these
    // later calls succeed shows that the unsaved changes are held in memory.
    int status;
  } cases[] = {
      {"POST", "/api/policies", base::Json{{"id", "r"}, {"name", "r"}}, 201},
      {"PUT", "/api/policies/r", base::Json{{"name", "r2"}}, 200},
      {"POST", "/api/policies/r/toggle", nullptr, 200},
      {"DELETE", "/api/policies/r", nullptr, 200},
      {"POST", "/api/communities/groups", base::Json{{"id", "g"}, {"name", "G"}}, 201},
      {"POST", "/api/communities/groups/g/entries", base::Json{{"name", "e"}}, 201},
      {"DELETE", "/api/communities/groups/g/entries/g-1", nullptr, 200},
      {"DELETE", "/api/communities/groups/g", nullptr, 200},
  };
  std::size_t saves = 0;
  for (const auto& c : cases) {
    auto a = api.call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << ": " << a.text;
    EXPECT_FALSE(a.body.contains("error")) << a.text;
    // The log keeps growing, so each case must push the count above the one taken after the
    // previous case. Comparing with zero would let one early failure satisfy all the rest.
    EXPECT_GT(logs.with_message("Failed to save state").size(), saves) << c.method << " " << c.target;
    saves = logs.with_message("Failed to save state").size();
  }
}

}  // namespace
}  // namespace cvbgp::api

namespace cvbgp::api {
namespace {

// Rules name neighbours: a burst of neighbour changes compiles them once
// more, after it rests, so the seeded customer rule takes in new customers.
TEST(PolicyRecompile, NeighbourChangesCompileTheRulesOnceTheyRest) {
  using namespace std::chrono_literals;
  // Declared before the server, which keeps a pointer to it, so the clock is destroyed after the
  // server. Time moves just when the test advances it, which makes the two-second quiet period
  // exact.
  test::ManualClock clock;
  test::ScratchDir dir;
  test::LogCapture logs;
  testing::OpsApi api{dir.path(), {.policy_recompile_quiet = 2s, .clock = &clock}};
  auto& speaker = api.admin().speaker();
  const std::string set_name = "cv-set-default-customer-import-peertype-customer";

  for (const char* ip : {"192.0.2.1", "192.0.2.2"}) {
    auto created = api.call("POST", "/api/peers",
                            base::Json{{"name", "c"}, {"peer_asn", 64500}, {"peer_type", "customer"}, {"neighbor_ip", ip}});
    ASSERT_EQ(created.status, 201) << created.text;
  }
  // Waits until a timer is set before moving the clock. Advancing earlier could let the timer
  // start from the later time, and the two seconds below would no longer reach it.
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  // Half of the quiet period: at one second of two the set must not exist yet. The second step
  // completes the two seconds and makes the compile due.
  clock.advance(1s);
  EXPECT_FALSE(speaker.defined_set(speaker::DefinedSetType::neighbor, set_name)) << "compiled before the rest";
  clock.advance(1s);
  // The compile need not be finished when advance() returns, so the result is polled for.
  ASSERT_TRUE(test::eventually([&] { return speaker.defined_set(speaker::DefinedSetType::neighbor, set_name).has_value(); }))
      << "no compile after the rest";
  EXPECT_EQ(speaker.defined_set(speaker::DefinedSetType::neighbor, set_name)->entries,
            (std::vector<std::string>{"192.0.2.1/32", "192.0.2.2/32"}));
  EXPECT_EQ(logs.with_message("Applying policy rules after a neighbor change").size(), 1u) << "one run for the burst";

  // A change of type is one too; a description is not.
  auto update = base::Json{{"name", "c"}, {"peer_asn", 64500}, {"peer_type", "upstream"}, {"neighbor_ip", "192.0.2.2"}};
  ASSERT_EQ(api.call("PUT", "/api/peers/192.0.2.2", update).status, 200);
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  clock.advance(2s);
  ASSERT_TRUE(test::eventually([&] {
    auto set = speaker.defined_set(speaker::DefinedSetType::neighbor, set_name);
    return set && set->entries == std::vector<std::string>{"192.0.2.1/32"};
  }));
  // The body still says upstream, so against the stored neighbour the description is the sole
  // difference, and no timer may be set for it.
  update["description"] = "only this";
  ASSERT_EQ(api.call("PUT", "/api/peers/192.0.2.2", update).status, 200);
  EXPECT_FALSE(clock.next_deadline());
  // Two runs in total: one for the pair of creates and one for the change of type.
  EXPECT_EQ(logs.with_message("Applying policy rules after a neighbor change").size(), 2u);
}

}  // namespace
}  // namespace cvbgp::api
