// The background shared-object sync through the running daemon: its
// settings as PUT clamps them and as the state file keeps them, the queue
// an edit or a run fills, the refusals while off, and the router-write guard.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/routers/router_write_guard.hpp"
#include "managed_router_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/file_text.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;
using As = RouterDaemon::As;

// The helpers wrap the routes of the background sync. Reading and changing settings check the
// status themselves, while a run hands back the whole answer for the test to judge.
class SharedSyncDaemon : public ManagedRouterTest {
 protected:
  SharedSyncDaemon() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdSharedSync).address(1)) {}

  // The expected status is a parameter so that a refused body can go the same way. A mismatch is
  // reported without ending the test, and the body is returned in either case.
  Json put_settings(const Json& body, int want = 200) {
    auto a = daemon.call("PUT", "/api/shared-sync", body);
    EXPECT_EQ(a.status, want) << a.body.dump();
    return a.body;
  }
  Json get() {
    auto a = daemon.call("GET", "/api/shared-sync");
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body;
  }
  // The status is left unchecked because the callers expect 200, 400 or 409.
  RouterDaemon::Answer run(const Json& body) { return daemon.call("POST", "/api/shared-sync/run", body); }
};

TEST_F(SharedSyncDaemon, SettingsAreClampedAndSurviveARestartWhileTheQueueDoesNot) {
  const auto fresh = get();
  EXPECT_EQ(fresh["settings"], (Json{{"enabled", true}, {"interval_minutes", 60}, {"debounce_seconds", 45}}));
  EXPECT_EQ(fresh["pending"], Json::array());
  // Before the first pass the events are null while the queue is an empty array, so a reader of
  // this answer has to cope with both forms.
  EXPECT_TRUE(fresh["events"].is_null());
  EXPECT_EQ(fresh["running"], "");
  EXPECT_TRUE(fresh.contains("next_pass"));
  EXPECT_FALSE(fresh.contains("last_pass"));

  struct Case {
    Json body;
    Json want;
  };
  // A number left out becomes the lower end of its range, 5 minutes or 10 seconds, and not the
  // default of 60 or 45. 2000 minutes is cut to 1440, 5 seconds is raised to 10, and 30 with 600
  // passes unchanged. The last case must stay last: its 30 minutes and 600 seconds are what the
  // rest of the test relies on.
  for (const auto& c : std::vector<Case>{
           {{{"enabled", true}}, {{"enabled", true}, {"interval_minutes", 5}, {"debounce_seconds", 10}}},
           {{{"enabled", true}, {"interval_minutes", 2000}, {"debounce_seconds", 5}},
            {{"enabled", true}, {"interval_minutes", 1440}, {"debounce_seconds", 10}}},
           {{{"enabled", true}, {"interval_minutes", 30}, {"debounce_seconds", 600}},
            {{"enabled", true}, {"interval_minutes", 30}, {"debounce_seconds", 600}}},
       })
    EXPECT_EQ(put_settings(c.body), (Json{{"settings", c.want}})) << c.body.dump();
  // A value of the wrong type is refused with the field named, whereas a number out of range is
  // clamped and accepted.
  EXPECT_THAT(put_settings({{"interval_minutes", "ten"}}, 400)["error"].get<std::string>(),
              ::testing::HasSubstr("interval_minutes"));
  EXPECT_EQ(get()["settings"]["interval_minutes"], 30) << "a refused body changes nothing";

  // An edit waits its 600 s debounce in the queue.
  ASSERT_EQ(daemon.call("PUT", "/api/shared-lists/L", {{"prefixes", {"192.0.2.0/24"}}}).status, 200);
  const auto queued = get()["pending"];
  ASSERT_EQ(queued.size(), 1u) << queued.dump();
  EXPECT_EQ(queued[0]["kind"], "list");
  EXPECT_EQ(queued[0]["name"], "L");
  EXPECT_EQ(queued[0]["trigger"], "edit");
  // The section holds the clamped settings and nothing else. The queued edit is not in it, which
  // is why the queue is empty after the restart below.
  EXPECT_EQ(Json::parse(daemon.state_text())["shared_sync"],
            (Json{{"enabled", true}, {"interval_minutes", 30}, {"debounce_seconds", 600}}));

  daemon.restart();
  const auto after = get();
  EXPECT_EQ(after["settings"], (Json{{"enabled", true}, {"interval_minutes", 30}, {"debounce_seconds", 600}}));
  EXPECT_EQ(after["pending"], Json::array());
  EXPECT_TRUE(after["events"].is_null());
}

TEST_F(SharedSyncDaemon, WhileOffNothingIsQueuedAndARunIsRefused) {
  // Both numbers are sent along with the switch, since leaving them out would set them to their
  // lower ends.
  put_settings({{"enabled", false}, {"interval_minutes", 60}, {"debounce_seconds", 45}});
  ASSERT_EQ(daemon.call("PUT", "/api/shared-lists/L", {{"prefixes", {"192.0.2.0/24"}}}).status, 200);
  auto off = get();
  EXPECT_EQ(off["pending"], Json::array());
  EXPECT_FALSE(off.contains("next_pass"));
  // The null body asks for a full run and the other for one list. Both get the same refusal, so
  // the switch is checked whatever the body asks for.
  for (const auto& body : {Json(nullptr), Json{{"kind", "list"}, {"name", "L"}}}) {
    auto refused = run(body);
    EXPECT_EQ(refused.status, 409) << body.dump();
    EXPECT_EQ(refused.body["error"],
              "background sync is disabled — enable it first (or use the per-object Sync button)");
  }

  put_settings({{"enabled", true}, {"interval_minutes", 60}, {"debounce_seconds", 600}});
  EXPECT_TRUE(get().contains("next_pass"));
  auto rule = run({{"kind", "rule"}, {"name", "R"}});
  EXPECT_EQ(rule.status, 400);
  EXPECT_EQ(rule.body["error"], "kind must be list or filter");

  // This test creates no filter of that name, yet the run is accepted: queuing does not check that
  // the object exists.
  auto one = run({{"kind", "filter"}, {"name", "EDGE-IN"}});
  ASSERT_EQ(one.status, 200) << one.body.dump();
  EXPECT_EQ(one.body, (Json{{"status", "queued"}, {"note", "filter EDGE-IN queued — the worker pushes it within ~15s"}}));
  // A kind without a name, no body at all and a body that is no object each count as a request for
  // everything.
  for (const auto& body : {Json{{"kind", "list"}}, Json(nullptr), Json("not an object")}) {
    auto all = run(body);
    ASSERT_EQ(all.status, 200) << body.dump();
    EXPECT_EQ(all.body, (Json{{"status", "queued"},
                              {"note", "full reconcile queued — the worker pushes every shared object within ~15s"}}))
        << body.dump();
  }
  // Four accepted runs leave two entries. The queue holds an object once, so the three full runs
  // share the one entry for L. That list was saved while the sync was off and gets its place here,
  // with the trigger of the run.
  const auto pending = get()["pending"];
  ASSERT_EQ(pending.size(), 2u) << pending.dump();
  EXPECT_EQ(pending[0]["name"], "EDGE-IN");
  EXPECT_EQ(pending[1]["name"], "L");
  EXPECT_EQ(pending[1]["trigger"], "manual");
  EXPECT_FALSE(get().contains("last_pass")) << "a manual run is no periodic pass";
}

// A run is pushed by the worker's next tick, for real, to every onboarded
// router: one that has gone away is counted and named, the other synced.
TEST_F(SharedSyncDaemon, ARunPushesToEachOnboardedRouterAndNamesTheOneThatFailed) {
  ASSERT_EQ(call("POST", "onboard").status, 200);
  // The second router is held in an optional so that it can be destroyed halfway through the test.
  // It takes address 2 because the fixture's own router has address 1.
  std::optional<FakeRouter> second(
      std::in_place, FakeRouter::Options{.listen_v6 = false,
                                         .address = CaseLoopback(LoopbackNet::kCmdSharedSync).address(2)});
  const std::string second_id =
      daemon.create_router({{"name", "mx-gone"}, {"host", CaseLoopback(LoopbackNet::kCmdSharedSync).address(2)},
                            {"port", second->port()}})["id"];
  // The key must exist before onboarding: its public half is what the fake accepts for the account
  // that the daemon signs in with.
  auto key = daemon.call("POST", "/api/routers/" + second_id + "/keygen");
  ASSERT_EQ(key.status, 200) << key.body.dump();
  second->add_account({.user = "cv-bgp", .authorized_keys = {key.body["public_key"].get<std::string>()}});
  second->load_configuration({"set system host-name mx-gone"});
  auto onboarded = daemon.call("POST", "/api/routers/" + second_id + "/onboard");
  ASSERT_EQ(onboarded.status, 200) << onboarded.body.dump();
  // Shut down only after onboarding succeeded, so the daemon still counts this router among its
  // targets but can't reach it.
  second.reset();

  // A long debounce keeps the edit itself queued: only the run is due.
  put_settings({{"enabled", true}, {"interval_minutes", 60}, {"debounce_seconds", 600}});
  ASSERT_EQ(daemon.call("PUT", "/api/shared-lists/L", {{"prefixes", {"192.0.2.0/24"}}}).status, 200);
  fake.clear_log();
  // L already waits in the queue with its edit's 600 s. The run takes over that entry and makes it
  // due, so one event with the trigger "manual" follows and the queue ends up empty.
  ASSERT_EQ(run({{"kind", "list"}, {"name", "L"}}).status, 200);

  // Declared outside the lambda so that the answer which ended the wait is the one checked below.
  Json events;
  ASSERT_TRUE(eventually(
      [&] {
        events = get()["events"];
        return events.is_array() && !events.empty();
      },
      std::chrono::seconds(60)))
      << "no pass within 60 s";
  ASSERT_EQ(events.size(), 1u) << events.dump();
  const auto& e = events[0];
  EXPECT_EQ(e["kind"], "list");
  EXPECT_EQ(e["name"], "L");
  EXPECT_EQ(e["trigger"], "manual");
  // Of the two onboarded routers, the fixture's own is synced and changed and the other makes up
  // the one error. A failed router does not stop the push to the rest.
  EXPECT_EQ(e["synced"], 1) << e.dump();
  EXPECT_EQ(e["changed"], 1) << e.dump();
  EXPECT_EQ(e["errors"], 1) << e.dump();
  EXPECT_TRUE(e["detail"].get<std::string>().starts_with("mx-gone: ")) << e.dump();
  // The failure does not put the list back into the queue.
  EXPECT_EQ(get()["pending"], Json::array());
  expect_pushed_and_kept({"set policy-options prefix-list L 192.0.2.0/24"}, 5);
  // Waited for because the event can be visible before its log line has been read.
  EXPECT_TRUE(eventually([&] { return daemon.log().find("Background shared sync") != std::string::npos; }))
      << daemon.log();
  auto list = daemon.call("GET", "/api/shared-lists/L").body;
  // Each router carries its own status, so the failed one shows as an error beside the synced one.
  for (const auto& t : list["targets"])
    EXPECT_EQ(t["status"]["status"], t["router_id"] == id ? "synced" : "error") << list.dump();
}

TEST_F(SharedSyncDaemon, AStoredIntervalBelowTheRangeLoadsAsItsLowerEnd) {
  daemon.stop();
  auto doc = Json::parse(daemon.state_text());
  // 1 minute is below the lower end and loads as 5, while 30 seconds is within its range and
  // stays. The limits hold for a file edited by hand as they do for a PUT.
  doc["shared_sync"] = {{"enabled", true}, {"interval_minutes", 1}, {"debounce_seconds", 30}};
  write_file(daemon.dir().file("state.json"), doc.dump());
  daemon.start();
  EXPECT_EQ(get()["settings"], (Json{{"enabled", true}, {"interval_minutes", 5}, {"debounce_seconds", 30}}));
}

TEST_F(SharedSyncDaemon, AnUnlistedAdminKeyChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"PUT", "/api/shared-sync"},
      {"POST", "/api/shared-sync/run"},
      {"POST", "/api/shared-lists-import"},
      {"POST", "/api/shared-lists-convert-filter"},
  };
  for (const auto& [method, path] : changes) {
    // One body carries the fields of the four routes, so that the key is what each refusal rests
    // on. Had the first PUT gone through, "enabled" would read false further down.
    const Json body = {{"enabled", false}, {"router_id", id},      {"list", "MGMT"},
                       {"filter", "F"},     {"term", "T"},         {"name", "MGMT"}};
    auto a = daemon.call(method, path, body, As::admin_key);
    EXPECT_EQ(a.status, 403) << method << " " << path;
    EXPECT_EQ(a.body["error"], std::string(api::kRouterWriteRefused)) << method << " " << path;
  }
  auto view = daemon.call("GET", "/api/shared-sync", nullptr, As::admin_key);
  ASSERT_EQ(view.status, 200);
  EXPECT_EQ(view.body["settings"]["enabled"], true);
  EXPECT_EQ(view.body["pending"], Json::array());
  EXPECT_EQ(daemon.call("GET", "/api/shared-lists", nullptr, As::admin_key).body, Json::array());
  // The import and the filter conversion work on a router's configuration, so no connection means
  // that they were refused before reaching for it.
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
}  // namespace cvbgp::test
