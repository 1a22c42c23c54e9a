// The BGP sync of a router against the fake router on its own address, driven
// through the sync routes' operations with a millisecond probe: the plan's
// summary, a key-text-only difference, and what happens to the intent's
// retired set when an apply is kept, not kept or refused.
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "api/server.hpp"
#include "base/chrono_literals.hpp"
#include "routerbgp/intent_json.hpp"
#include "support/eventually.hpp"
#include "support/stored_router_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::api {
namespace {

// The exact command text of a commit without a confirm timer, the step that makes a change under
// commit confirmed permanent. Tests look for it in the fake's command log to tell whether an apply
// went as far as keeping its change.
constexpr std::string_view kSyncPlainCommit = "configure\ncommit\nexit";

// The neighbor addresses all differ, and the refusal test depends on it: giving u2 the address of
// u1 is all it takes to make the intent invalid. Both md5 values start with cust-secret, so one
// substring search over an answer covers both keys.
routerbgp::Intent sync_test_intent() {
  routerbgp::Intent i{.router_id = "rtr-1", .local_asn = 64500};
  i.upstreams = {
      {.id = "u1", .name = "Transit A", .policy_name = "TRANSIT-A", .peer_asn = 64600, .neighbor_v4 = "192.0.2.1",
       .enabled_v4 = true},
      {.id = "u2", .name = "Transit B", .policy_name = "TRANSIT-B", .peer_asn = 64700, .neighbor_v4 = "192.0.2.5",
       .enabled_v4 = true},
  };
  i.peers = {{.id = "c1", .name = "Customer C", .kind = "customer", .asn = 65001, .neighbors_v4 = {"198.51.100.9"},
              .md5 = "cust-secret", .import_v4 = {{.prefix = "198.51.100.0/22"}}, .enabled = true},
             {.id = "c2", .name = "Customer D", .kind = "customer", .asn = 65003, .neighbors_v4 = {"198.51.100.13"},
              .md5 = "cust-secret-2", .import_v4 = {{.prefix = "203.0.113.0/24"}}, .enabled = true}};
  return i;
}

// Calls the route operations directly and not over HTTP, so a test holds the http::Response
// itself. The stores behind admin and the configuration in fake are the two sides that a sync
// compares, and the helpers below read or change one or the other.
class RouterBGPSync : public test::StoredRouterTest {
 public:
  RouterBGPSync() : StoredRouterTest(test::CaseLoopback(test::LoopbackNet::kApiRouterBgpSync).address(1)) {}
  RouterSyncRoutes& sync() { return *admin.server().areas().router_sync; }
  routers::RouterBGPStore& intents() { return admin.server().stores().router_bgp; }

  // Replaces the whole stored intent, its retired set included, through the store's own mutate, so
  // an intent the store refuses fails the test here. ASSERT_TRUE leaves only this helper; the
  // calling test carries on.
  void store_intent(const routerbgp::Intent& intent) {
    ASSERT_TRUE(intents().mutate("rtr-1", [&](routerbgp::Intent& i) -> base::Result<void> {
      i = intent;
      return {};
    }));
  }
  // Deletes an upstream as the intent API does: its objects are retired.
  void delete_upstream(std::string_view id) {
    // Retiring has to come before the erase, because retire_upstream reads the upstream that
    // find_upstream points to. The id must name a stored upstream, since that result is
    // dereferenced without a check.
    ASSERT_TRUE(intents().mutate("rtr-1", [&](routerbgp::Intent& i) -> base::Result<void> {
      i.retire_upstream(*i.find_upstream(id));
      std::erase_if(i.upstreams, [&](const routerbgp::Upstream& u) { return u.id == id; });
      return {};
    }));
  }
  // What deleting the upstream retires, on its own.
  routerbgp::RetiredSet retired_by(std::string_view id) {
    // Starts from a fresh intent, so the result holds the objects of this one upstream and nothing
    // retired earlier. Comparing it with retired() shows that the store holds exactly that
    // deletion.
    auto i = sync_test_intent();
    i.retire_upstream(*i.find_upstream(id));
    return *i.retired;
  }
  // No value means that nothing waits to be removed from the router. An intent for rtr-1 must be
  // stored before this is called.
  std::optional<routerbgp::RetiredSet> retired() { return intents().get("rtr-1")->retired; }

  static base::Json answer(const http::Response& r) { return base::Json::parse(r.body); }

  // Checks the HTTP status alone. An apply that was committed but not kept also answers 200, so
  // callers still have to look at auto_confirmed or status in the returned body.
  base::Json apply_ok(RouterSyncRoutes::SyncOptions options = {}) {
    auto r = sync().sync_apply("rtr-1", options);
    EXPECT_EQ(r.status, http::Status::ok) << r.body;
    return answer(r);
  }
  // Reads the committed configuration, which includes a change still waiting for its confirmation.
  // A deleted object is therefore missing right after the commit and present again after a
  // rollback.
  bool router_has(std::string_view text) {
    for (const auto& l : fake.committed())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts each logged command that starts with configure and a newline, whatever follows:
  // kSyncPlainCommit adds one, show system uptime adds nothing. Tests compare the count with zero
  // or with an earlier count, so its exact value after an apply does not matter.
  int commits_sent() {
    int n = 0;
    for (const auto& c : fake.commands()) n += c.starts_with("configure\n") ? 1 : 0;
    return n;
  }

};

// The cases share one fixture and build on each other: the first needs the store to be without an
// intent, the second loads an invalid one, and the third overwrites that with a valid one. In
// another order the not-found case would find an intent.
TEST_F(RouterBGPSync, PlanRefusalsComeBeforeAnyConnection) {
  struct {
    const char* what;
    std::function<void(RouterBGPSync&)> setup;
    http::Status status;
    std::string error;
  } cases[] = {
      {"no intent", [](RouterBGPSync&) {}, http::Status::not_found, "no BGP intent for this router"},
      {"stored intent no longer valid",
       [](RouterBGPSync& t) {
         // Stored as an old state file might hold it: past the store's checks.
         auto bad = sync_test_intent();
         bad.upstreams[1].neighbor_v4 = "192.0.2.1";
         base::Json doc = base::Json::object();
         doc["rtr-1"] = bad;
         // load takes a JSON object keyed by router id and returns how many intents it took in. It
         // accepts this one, so the refusal tested here is the one made when a plan is asked for.
         ASSERT_EQ(t.intents().load(doc.dump()), 1u);
       },
       http::Status::bad_request, "intent invalid: "},
      {"router without key",
       [](RouterBGPSync& t) {
         t.store_intent(sync_test_intent());
         // The intent is valid by now, so this refusal can only come from the cleared key path.
         t.admin.server().stores().routers.update("rtr-1", [](store::Router& r) { r.key_path.clear(); });
       },
       http::Status::bad_request, "router has no SSH key — generate a key first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup(*this);
    // Preview and apply must refuse alike, and both run before the next case changes the stored
    // state.
    for (const auto& r : {sync().sync_preview("rtr-1"), sync().sync_apply("rtr-1", {})}) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_THAT(answer(r)["error"].get<std::string>(), ::testing::StartsWith(c.error));
    }
  }
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(RouterBGPSync, AnIntentWithNothingPlansTheRemovalOfEveryManagedObject) {
  // The neighbors in UPSTREAM and PEERS and the list AS-65040 are what the plan should remove;
  // CORE, CORV and OTHER must stay. The PEERS neighbors are loaded with .40 before .30, so the
  // ascending order expected below cannot come from the input.
  fake.load_configuration({
      "set protocols bgp group UPSTREAM type external",
      "set protocols bgp group UPSTREAM neighbor 192.0.2.9 peer-as 64999",
      "set protocols bgp group PEERS neighbor 198.51.100.40 peer-as 65040",
      "set protocols bgp group PEERS neighbor 198.51.100.30 peer-as 65030",
      "set protocols bgp group CORE neighbor 10.0.0.2 peer-as 64500",
      "set policy-options prefix-list AS-65040 192.0.2.0/24",
      "set policy-options prefix-list CORV 203.0.113.0/24",
      "set policy-options prefix-list OTHER 198.18.0.0/15",
  });
  store_intent({.router_id = "rtr-1"});
  auto r = sync().sync_preview("rtr-1");
  ASSERT_EQ(r.status, http::Status::ok) << r.body;
  auto plan = answer(r);

  // Compares the full set of keys, so an answer that gains, loses or renames one fails here, even
  // where the value is null.
  std::set<std::string> keys;
  for (const auto& [k, v] : plan.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"empty", "warnings", "commands", "add_neighbors", "modify_neighbors",
                                         "remove_neighbors", "add_prefix_lists", "modify_prefix_lists",
                                         "remove_prefix_lists", "add_policies", "modify_policies", "remove_policies",
                                         "add_as_paths", "modify_as_paths", "remove_as_paths", "add_communities",
                                         "add_discard_routes", "remove_discard_routes"}));
  EXPECT_EQ(plan["empty"], false);
  // These two are empty arrays, while the fields in the loop further down are null. A reader of
  // the plan has to take both forms as nothing to do.
  EXPECT_EQ(plan["add_neighbors"], base::Json::array());
  EXPECT_EQ(plan["modify_neighbors"], base::Json::array());
  EXPECT_EQ(plan["remove_neighbors"],
            (base::Json{{"PEERS", {"198.51.100.30", "198.51.100.40"}}, {"UPSTREAM", {"192.0.2.9"}}}));
  EXPECT_EQ(plan["remove_prefix_lists"], base::Json{"AS-65040"});
  for (const char* empty : {"warnings", "modify_prefix_lists", "modify_policies", "remove_policies", "modify_as_paths",
                            "remove_as_paths", "remove_discard_routes", "add_discard_routes"})
    EXPECT_TRUE(plan[empty].is_null()) << empty << ": " << plan[empty].dump();
  EXPECT_THAT(plan["commands"], ::testing::Contains("delete protocols bgp group UPSTREAM neighbor 192.0.2.9"));
  EXPECT_THAT(plan["commands"], ::testing::Contains("delete policy-options prefix-list AS-65040"));
  EXPECT_THAT(plan["commands"].dump(), ::testing::Not(::testing::HasSubstr("CORE")));
  EXPECT_EQ(commits_sent(), 0) << "a preview changes nothing";
}

TEST_F(RouterBGPSync, AKeyTextOnlyDifferenceIsCleanWithAWarningPerNeighbor) {
  store_intent(sync_test_intent());
  auto first = apply_ok();
  ASSERT_EQ(first["auto_confirmed"], true) << first.dump();
  EXPECT_EQ(first["note"], "BGP intent applied and auto-confirmed (router stayed reachable)");
  EXPECT_THAT(first["commands"].dump(), ::testing::Not(::testing::HasSubstr("cust-secret"))) << "answers mask the keys";
  // The router must get the real key, so the masking may touch only the commands in the answer,
  // not those that are sent.
  EXPECT_TRUE(router_has("authentication-key \"cust-secret\""));

  // The router keeps keys only encrypted.
  auto lines = fake.committed();
  // The searched text is 20 characters long with its two spaces, so at + 20 is where the key's
  // value starts, and the rest of the line is replaced. Both neighbors get the same encrypted
  // text, and the key text is then the only difference from the intent.
  for (auto& l : lines)
    if (auto at = l.find(" authentication-key "); at != std::string::npos)
      l.replace(at + 20, std::string::npos, "\"$9$dB4ZjHk.5F/CtO\"");
  fake.load_configuration(lines);

  auto plan = answer(sync().sync_preview("rtr-1"));
  EXPECT_EQ(plan["empty"], true) << plan.dump();
  EXPECT_TRUE(plan["commands"].is_null());
  const std::string tail =
      ": MD5 key present on both sides but not comparable (router stores it encrypted); re-sync the key manually if "
      "it was changed";
  EXPECT_EQ(plan["warnings"],
            (base::Json{"neighbor CUSTOMERS 198.51.100.13" + tail, "neighbor CUSTOMERS 198.51.100.9" + tail}));

  // Taken after the preview, so that only the apply below could change the file time or the commit
  // count.
  const auto state = dir.path() / "state.json";
  const auto written = std::filesystem::last_write_time(state);
  const int commits = commits_sent();
  auto clean = apply_ok();
  // Compares the whole answer: a clean apply returns neither commands nor auto_confirmed.
  EXPECT_EQ(
      clean,
      (base::Json{{"status", "clean"}, {"warnings", plan["warnings"]}, {"note", "router already matches intent"}}));
  EXPECT_EQ(commits_sent(), commits);
  EXPECT_EQ(std::filesystem::last_write_time(state), written);
}

TEST_F(RouterBGPSync, AKeptApplyClearsWhatItsPlanReadAndKeepsWhatWasRetiredMeanwhile) {
  store_intent(sync_test_intent());
  ASSERT_EQ(apply_ok()["auto_confirmed"], true);
  ASSERT_TRUE(router_has("TRANSIT-A"));
  // Deleting changes only the stored intent. TRANSIT-A stays on the router until an apply removes
  // it, and the retired set is the record of that debt.
  delete_upstream("u1");
  ASSERT_EQ(retired(), retired_by("u1"));

  // The probe's login check answers late: the second deletion lands after
  // the plan read the intent and before the change is kept.
  fake.delay("show system uptime", 700ms);
  // Runs on a thread of its own because sync_apply returns only after the probe, and the second
  // deletion has to land before that.
  auto applying = std::async(std::launch::async, [&] { return sync().sync_apply("rtr-1", {}); });
  // True once the router has committed and waits for the confirmation. The plan is fixed by then,
  // so u2 cannot be part of it.
  ASSERT_TRUE(test::eventually([&] { return fake.confirm_pending(); }, 10s));
  delete_upstream("u2");
  auto done = applying.get();
  ASSERT_EQ(done.status, http::Status::ok) << done.body;
  EXPECT_EQ(answer(done)["auto_confirmed"], true) << done.body;
  EXPECT_FALSE(router_has("TRANSIT-A"));
  // Only what the plan had read is taken out. Clearing the whole set would drop u2's entry as
  // well, and its objects would stay on the router with nothing to tell a later apply about them.
  EXPECT_EQ(retired(), retired_by("u2"));
  EXPECT_THAT(fake.commands(), ::testing::Contains(std::string(kSyncPlainCommit)));
}

TEST_F(RouterBGPSync, AChangeNotKeptKeepsTheRetiredSetForTheApplyAfterTheRollback) {
  store_intent(sync_test_intent());
  ASSERT_EQ(apply_ok()["auto_confirmed"], true);
  delete_upstream("u1");

  // The router drops off once it has committed.
  confirm_fast();  // the probe gives up within seconds on the silent router
  // The router still takes the change and goes silent only afterwards, so the commit succeeds and
  // the login probe fails.
  fake.go_silent_after_next_commit_confirmed();
  auto lost = apply_ok();
  // The commit did happen, hence the status applied with a 200. That auto_confirmed is false tells
  // the caller that the change will be rolled back unless it is confirmed.
  EXPECT_EQ(lost["status"], "applied");
  EXPECT_EQ(lost["auto_confirmed"], false);
  EXPECT_THAT(lost["note"].get<std::string>(),
              ::testing::HasSubstr("auto-confirm did not keep the change: router did not become reachable"));
  EXPECT_FALSE(router_has("TRANSIT-A"));
  // The set must survive although TRANSIT-A is gone from the router at this moment: the rollback
  // brings the policy back, and the next apply needs the set to remove it again.
  EXPECT_EQ(retired(), retired_by("u1"));

  // Moves the fake's clock past the confirm timeout without any real waiting. The rollback is the
  // router's own doing and happens while it is still silent.
  fake.advance_clock(6min);
  ASSERT_TRUE(router_has("TRANSIT-A")) << "rolled back";
  fake.set_silent(false);
  auto again = apply_ok();
  EXPECT_EQ(again["auto_confirmed"], true) << again.dump();
  EXPECT_THAT(again["commands"].dump(), ::testing::HasSubstr("TRANSIT-A"));
  EXPECT_FALSE(router_has("TRANSIT-A"));
  // Nothing was retired during this apply, so the set is dropped altogether and not left behind
  // empty.
  EXPECT_FALSE(retired());
}

TEST_F(RouterBGPSync, ARefusedCommitIs502AndKeepsEverything) {
  store_intent(sync_test_intent());
  delete_upstream("u1");
  ASSERT_EQ(sync().sync_preview("rtr-1").status, http::Status::ok);  // pins the host key, which saves
  const auto before = retired();
  const auto state = dir.path() / "state.json";
  const auto written = std::filesystem::last_write_time(state);
  fake.reject_commits("error: configuration database locked");
  auto r = sync().sync_apply("rtr-1", {});
  ASSERT_EQ(r.status, http::Status::bad_gateway);
  auto body = answer(r);
  EXPECT_THAT(body["error"].get<std::string>(), ::testing::HasSubstr("router rejected config"));
  EXPECT_THAT(body["output"].get<std::string>(), ::testing::HasSubstr("database locked"));
  // A refusal still lists the commands that were tried, with the keys masked as in a successful
  // answer.
  EXPECT_FALSE(body["commands"].empty());
  EXPECT_THAT(body["commands"].dump(), ::testing::Not(::testing::HasSubstr("cust-secret")));
  EXPECT_EQ(retired(), before);
  // This is the first apply in the test, so the log cannot hold a plain commit from an earlier
  // step.
  EXPECT_THAT(fake.commands(), ::testing::Not(::testing::Contains(std::string(kSyncPlainCommit))));
  EXPECT_EQ(std::filesystem::last_write_time(state), written);
}

TEST(RouterBaselineSplit, CutsAtSeparatorRunsAndTrimsEachPiece) {
  using Pieces = std::optional<std::vector<std::string>>;
  // No value and an empty list are different results: whitespace alone gives nullopt, while a
  // comma with no piece around it gives an empty vector. Runs of separators make no empty pieces,
  // so ",,a\tb\n\nc," gives a, b and c. A carriage return does not separate: inside "a\rb" it
  // stays, at the end of a piece it is trimmed.
  const std::pair<std::string, Pieces> cases[] = {
      {"", std::nullopt},
      {" \t\r\n ", std::nullopt},
      {"203.0.113.0/24, 198.51.100.0/24", Pieces{{"203.0.113.0/24", "198.51.100.0/24"}}},
      {",,a\tb\n\nc,", Pieces{{"a", "b", "c"}}},
      {"a\r\nb\r", Pieces{{"a", "b"}}},
      {"a\rb", Pieces{{"a\rb"}}},
      {"\r\n,", Pieces{std::vector<std::string>{}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_csv(text), want) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace cvbgp::api
