// A shared list's sync and removal against the fake router, driven through
// the area's operations with a millisecond probe: the commands of the
// comparison, the commit and its confirmation, dry runs, windows, refused and
// unconfirmed commits, partial answers and the removal from routers.
#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/routers/router_routes.hpp"
#include "api/server.hpp"
#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "base/chrono_literals.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/stored_router_fixture.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

constexpr std::string_view kDiffLines =
    "configure\nset policy-options prefix-list L 203.0.113.0/24\ndelete policy-options prefix-list L "
    "198.51.100.0/24\nexit\n";

class SharedListSync : public test::StoredRouterTest {
 public:
  // The fake router gets the first loopback address of this suite's block; the second is left for
  // the router that does not answer.
  SharedListSync() : StoredRouterTest(test::CaseLoopback(test::LoopbackNet::kApiSharedListSync).address(1)) {}

  void SetUp() override {
    StoredRouterTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    // The list stored below names no routers, so it targets the onboarded ones. Without this flag
    // a sync would find no targets.
    admin.server().stores().routers.update("rtr-1", [](store::Router& r) { r.is_onboarded = true; });
    router_list({"192.0.2.0/24", "198.51.100.0/24"});
    SharedList l{.name = "L", .prefixes = {"192.0.2.0/24", "203.0.113.0/24"}, .source = "manual"};
    // put() takes a named list because it stamps the update time into its argument.
    store().put(l);
    fake.clear_log();
  }

  SharedListRoutes& routes() { return *admin.server().areas().shared_lists; }
  SharedListStore& store() { return admin.server().stores().shared_lists; }

  // Gives the router exactly these entries for list L, plus a host-name line that router_entries()
  // passes over.
  void router_list(const Strings& prefixes) {
    Strings lines = {"set system host-name mx"};
    for (const auto& p : prefixes) lines.push_back("set policy-options prefix-list L " + p);
    fake.load_configuration(lines);
  }
  // Reads the committed configuration, not the candidate, so lines that were sent but not
  // committed do not show up. The number 33 is the length of "set policy-options prefix-list L "
  // with its last space, which leaves the bare prefix.
  Strings router_entries() {
    Strings out;
    for (const auto& l : fake.committed())
      if (l.starts_with("set policy-options prefix-list L ")) out.push_back(l.substr(33));
    return out;
  }

  // A null body leaves the request without one, which the handler must accept as well as a JSON
  // object. The status check does not stop the test, so the body is parsed and returned for
  // refusals too.
  base::Json sync(const base::Json& body, http::Status want = http::Status::ok) {
    http::Request req;
    if (!body.is_null()) req.set_body(body.dump());
    auto r = routes().sync_list("L", req);
    EXPECT_EQ(r.status, want) << r.body;
    return base::Json::parse(r.body);
  }
  // Counts each command that opens configuration mode, not just commits: one full push adds three,
  // namely the change lines, the commit confirmed and the plain commit. A count of zero therefore
  // also proves that no change lines were sent.
  int commits_sent() {
    auto all = fake.commands();
    return static_cast<int>(std::ranges::count_if(all, [](const std::string& c) { return c.starts_with("configure\n"); }));
  }
  // Returns a copy of the stored status. at() throws when the router has no status yet, which
  // fails the calling test; use contains() to check for absence.
  SharedListRouterStatus status_of(std::string_view router) { return store().get("L")->router_status.at(std::string(router)); }

  // A second onboarded router where nothing answers: its own block address, the fake's port.
  void add_stopped_router() {
    // Copying the stored router keeps its port and onboarded flag, so the new one is a full
    // target. The new id is what makes set() add an entry instead of replacing rtr-1.
    auto r = *admin.server().stores().routers.get("rtr-1");
    r.id = "rtr-2";
    r.name = "mx-stopped";
    r.host = test::CaseLoopback(test::LoopbackNet::kApiSharedListSync).address(2);
    admin.server().stores().routers.set(r);
  }
};

TEST_F(SharedListSync, PushesTheDifferenceAndConfirmsIt) {
  // Without a body the sync is a real one, goes to each target and uses a window of 5 minutes.
  auto a = sync(nullptr);
  EXPECT_EQ(a["status"], "synced") << a.dump();
  ASSERT_EQ(a["results"].size(), 1u);
  const auto& res = a["results"][0];
  EXPECT_EQ(res["router_id"], "rtr-1");
  EXPECT_EQ(res["router_name"], "mx");
  EXPECT_EQ(res["commands"], (base::Json{"set policy-options prefix-list L 203.0.113.0/24",
                                         "delete policy-options prefix-list L 198.51.100.0/24"}));
  EXPECT_EQ(res["added"], 1);
  EXPECT_EQ(res["removed"], 1);
  EXPECT_FALSE(res.contains("error"));

  const auto sent = fake.commands();
  auto at = std::ranges::find(sent, std::string(kDiffLines));
  ASSERT_NE(at, sent.end()) << ::testing::PrintToString(sent);
  // At least two commands must follow the change lines: the commit confirmed checked next, and a
  // later one, so that the plain commit found at the end is not the same element.
  ASSERT_LT(at + 2, sent.end());
  EXPECT_EQ(*(at + 1), "configure\ncommit confirmed 5\nexit\n");
  // The plain commit is what keeps the change. If it were not sent, the router would undo the
  // change when the 5 minutes ran out, although the lines had been applied.
  EXPECT_EQ(sent.back(), "configure\ncommit\nexit");
  EXPECT_FALSE(fake.confirm_pending());
  EXPECT_EQ(router_entries(), (Strings{"192.0.2.0/24", "203.0.113.0/24"}));
  const auto st = status_of("rtr-1");
  EXPECT_EQ(st.status, "synced");
  EXPECT_EQ(st.added, 1);
  EXPECT_EQ(st.removed, 1);
  EXPECT_FALSE(base::is_zero(st.checked_at));

  // In line now: no commit, a status without counts.
  const int commits = commits_sent();
  // An empty object must behave like a missing body. The router now matches the list, so the
  // answer is again "synced", but with null commands and no new configuration session.
  auto again = sync(base::Json::object());
  EXPECT_EQ(again["status"], "synced");
  EXPECT_TRUE(again["results"][0]["commands"].is_null());
  EXPECT_EQ(commits_sent(), commits);
  // The check time is copied from the stored status itself, so the comparison really asks that the
  // other fields are at their defaults: the counts of the first push must not linger.
  EXPECT_EQ(status_of("rtr-1"), (SharedListRouterStatus{.status = "synced", .checked_at = status_of("rtr-1").checked_at}));
}

TEST_F(SharedListSync, ADryRunReportsDriftAndCommitsNothing) {
  // The answer as a whole says "previewed", while the result of the router and its stored status
  // say "drift". A dry run therefore still updates what the store knows about the router.
  auto a = sync({{"dry_run", true}});
  EXPECT_EQ(a["status"], "previewed");
  EXPECT_EQ(a["results"][0]["status"], "drift");
  EXPECT_EQ(a["results"][0]["added"], 1);
  // Zero here covers change lines as well as commits, so the comparison got its result without
  // entering configuration mode.
  EXPECT_EQ(commits_sent(), 0);
  const auto st = status_of("rtr-1");
  EXPECT_EQ(st.status, "drift");
  EXPECT_EQ(st.detail, "1 to add, 1 to remove");
}

TEST_F(SharedListSync, WindowsAreBroughtIntoOneToSixty) {
  // Zero does not become the lower end of the range but the default of 5; 90 is cut to 60, and 7
  // lies inside and stays.
  for (const auto& [given, want] : std::vector<std::pair<int, int>>{{0, 5}, {90, 60}, {7, 7}}) {
    // The push of the previous round brought the router in line. The drift is put back so that
    // this round has something to commit, and the log is cleared so that an earlier window cannot
    // satisfy the check.
    router_list({"192.0.2.0/24", "198.51.100.0/24"});
    fake.clear_log();
    auto a = sync({{"minutes", given}});
    EXPECT_EQ(a["status"], "synced") << given << ": " << a.dump();
    EXPECT_THAT(fake.commands(), ::testing::Contains(fmt::format("configure\ncommit confirmed {}\nexit\n", want)))
        << given;
  }
}

TEST_F(SharedListSync, ARouterThatCannotBeReachedMakesThePushPartial) {
  add_stopped_router();
  auto a = sync(nullptr);
  EXPECT_EQ(a["status"], "partial") << a.dump();
  ASSERT_EQ(a["results"].size(), 2u);
  // Results are told apart by router id, so the test does not depend on the order in which the
  // routers are visited.
  for (const auto& r : a["results"]) {
    if (r["router_id"] == "rtr-2") {
      EXPECT_EQ(r["status"], "error");
      // The router failed before its entries could be read, so there was no comparison and the key
      // is absent, not an empty list.
      EXPECT_FALSE(r.contains("commands"));
      // The same text goes to the caller and into the store, so a later look at the list shows why
      // the router failed.
      EXPECT_EQ(status_of("rtr-2").detail, r["error"]);
    } else {
      EXPECT_EQ(r["status"], "synced");
    }
  }
  EXPECT_EQ(status_of("rtr-2").status, "error");
}

TEST_F(SharedListSync, TargetsAreCheckedBeforeAnyRouterIsVisited) {
  auto& routers = admin.server().stores().routers;
  auto other = *routers.get("rtr-1");
  // A copy of rtr-1 is onboarded and has a working address, so the refusal below can only come
  // from its not being named by the list.
  other.id = "rtr-9";
  routers.set(other);
  // This list replaces the fixture's L. It names rtr-8 before that router exists in the inventory.
  SharedList only{.name = "L", .prefixes = {"192.0.2.0/24"}, .router_ids = {"rtr-1", "rtr-8"}};
  store().put(only);
  auto not_target = sync({{"router_id", "rtr-9"}}, http::Status::bad_request);
  EXPECT_EQ(not_target["error"], "router is not a target of this list");

  routers.set(store::Router{.id = "rtr-8", .name = "new-mx"});
  auto fresh = sync({{"router_id", "rtr-8"}});
  // A sync whose single router failed is still "partial"; the caller has to read the result to see
  // that nothing was synced.
  EXPECT_EQ(fresh["status"], "partial");
  EXPECT_EQ(fresh["results"], (base::Json{{{"router_id", "rtr-8"},
                                           {"router_name", "new-mx"},
                                           {"status", "error"},
                                           {"error", "router not onboarded"}}}));
  // A router that is not onboarded gets an error in the answer but no stored status, unlike an
  // onboarded one that cannot be reached.
  EXPECT_FALSE(store().get("L")->router_status.contains("rtr-8"));

  routers.remove("rtr-1");
  routers.remove("rtr-9");
  // With no router ids the list means the onboarded routers. After the two removals only rtr-8 is
  // left, which is not onboarded, so there is no target; that is answered with status ok and a
  // note, not with an error.
  SharedList all{.name = "L", .prefixes = {"192.0.2.0/24"}};
  store().put(all);
  auto none = sync(nullptr);
  EXPECT_EQ(none, (base::Json{{"status", "no_targets"},
                              {"results", base::Json::array()},
                              {"note", "no onboarded routers are attached to this list"}}));

  http::Request req;
  // The handler is called directly because the sync() helper works on L alone.
  auto missing = routes().sync_list("NOPE", req);
  EXPECT_EQ(missing.status, http::Status::not_found);
  EXPECT_EQ(base::Json::parse(missing.body)["error"], "shared list not found");
  // The count covers the whole test, so each of the answers above was decided before a connection
  // was opened.
  EXPECT_EQ(fake.connections(), 0);
}

// load() takes names and prefixes that the edit handler would refuse, so the sync has to check
// them again. A line break inside a prefix or name would end one configuration line and start
// another, here "rollback 1" or "commit".
TEST_F(SharedListSync, AStoredListThatWasNeverCheckedSendsNothing) {
  struct Case {
    const char* section;
    bool bad_name;
  };
  // In the raw strings the \n is still two characters; decoding the JSON in load() turns it into a
  // real line break.
  for (const auto& c : {Case{R"({"L": {"prefixes": ["192.0.2.0/24\nrollback 1"]}})", false},
                        Case{R"({"L\ncommit": {"prefixes": ["192.0.2.0/24"]}})", true}}) {
    SCOPED_TRACE(c.section);
    // Emptying the store first makes front() below the list that was just loaded. The loop runs
    // over a copy, so deleting while iterating is fine.
    for (const auto& l : store().list()) store().del(l.name);
    ASSERT_EQ(store().load(c.section), 1u);
    const auto name = store().list().front().name;
    http::Request req;
    auto r = base::Json::parse(routes().sync_list(name, req).body);
    EXPECT_EQ(r["status"], "partial") << r.dump();
    EXPECT_EQ(fake.connections(), 0);
    // A deletion puts the name in its command but not the prefixes, so the case with the bad name
    // is the one where the removal must stay off the router as well.
    if (c.bad_name) {
      auto d = base::Json::parse(routes().delete_list(name, true).body);
      EXPECT_EQ(d["router_errors"].size(), 1u) << d.dump();
      EXPECT_EQ(fake.connections(), 0);
    }
  }
}

TEST_F(SharedListSync, ARefusedCommitIsAnErrorWithTheRoutersLine) {
  // The fake answers commits with this line, which must come back inside the error so that the
  // operator sees the router's own reason.
  fake.reject_commits("error: configuration database locked");
  auto a = sync(nullptr);
  EXPECT_EQ(a["status"], "partial");
  const std::string error = a["results"][0]["error"];
  EXPECT_THAT(error, ::testing::HasSubstr("(output: "));
  EXPECT_THAT(error, ::testing::HasSubstr("error: configuration database locked"));
  // After a refused commit confirmed there is nothing to confirm. A plain commit at this point
  // would try to apply the same lines without a rollback window.
  EXPECT_THAT(fake.commands(), ::testing::Not(::testing::Contains("configure\ncommit\nexit")));
  EXPECT_FALSE(fake.confirm_pending());
  // The refused lines must also leave the candidate configuration, or the next commit on this
  // router would carry them along.
  EXPECT_TRUE(fake.candidate() == fake.committed());
  EXPECT_EQ(status_of("rtr-1").status, "error");
  EXPECT_EQ(status_of("rtr-1").detail, error);
}

TEST_F(SharedListSync, AnUnconfirmedPushRollsBackOnTheRoutersClock) {
  confirm_fast();  // the probe gives up within seconds on the silent router
  // The commit confirmed takes effect, but the router then stops answering, so the confirming
  // commit cannot get through.
  fake.go_silent_after_next_commit_confirmed();
  auto a = sync(nullptr);
  EXPECT_EQ(a["status"], "partial");
  const std::string error = a["results"][0]["error"];
  // The two ends of the message tell the operator that the change is live for now and will go away
  // by itself, which differs from a refused commit, where nothing was applied.
  EXPECT_THAT(error, ::testing::StartsWith("applied but not confirmed: "));
  EXPECT_THAT(error, ::testing::EndsWith(" (will auto-rollback)"));
  EXPECT_EQ(status_of("rtr-1").status, "error");
  fake.set_silent(false);
  EXPECT_TRUE(fake.confirm_pending());
  // Six minutes is just past the window of 5, so the fake takes back the change and its old
  // entries return.
  fake.advance_clock(6min);
  EXPECT_EQ(router_entries(), (Strings{"192.0.2.0/24", "198.51.100.0/24"}));
}

TEST_F(SharedListSync, AManualSyncAndAPushNeverMixTheirLines) {
  // The sync's read waits, so the push's commit comes while it is under way.
  fake.delay("show configuration policy-options prefix-list L | display set", 600ms);
  // The sync runs on its own thread, held up by the delayed read, while this thread asks for
  // another change on the same router.
  auto manual = std::async(std::launch::async, [&] { return sync(nullptr); });
  const Strings other = {"set interfaces lo0 description other"};
  auto pushed = admin.server().areas().routers->changes().shared_list_push("rtr-1", other, 5);
  EXPECT_TRUE(pushed) << pushed.error().message();
  EXPECT_EQ(manual.get()["status"], "synced");

  // Each commit confirmed is kept by its own plain commit before the next change's lines.
  const auto sent = fake.commands();
  // Keeps the commands that open configuration mode. Reads and sessions that begin with a rollback
  // are dropped, since they are not part of the sequence under test.
  std::vector<std::string> changes;
  for (const auto& c : sent)
    if (c.starts_with("configure\n") && !c.starts_with("configure\nrollback")) changes.push_back(c);
  // Two changes of three commands each: the lines, the commit confirmed and the plain commit.
  ASSERT_EQ(changes.size(), 6u) << ::testing::PrintToString(sent);
  // Each group of three must be complete before the next begins. If the two mixed, the second
  // change's lines could stand at position 1, and one change's commit would apply the other's
  // lines. Which of the two goes first is left open.
  for (std::size_t i = 0; i < changes.size(); i += 3) {
    EXPECT_THAT(changes[i], ::testing::Not(::testing::HasSubstr("commit"))) << i;
    EXPECT_EQ(changes[i + 1], "configure\ncommit confirmed 5\nexit\n") << i;
    EXPECT_EQ(changes[i + 2], "configure\ncommit\nexit") << i;
  }
}

TEST_F(SharedListSync, ADeletionRemovesTheListFromEachOnboardedTarget) {
  add_stopped_router();
  auto r = routes().delete_list("L", true);
  ASSERT_EQ(r.status, http::Status::ok) << r.body;
  const auto a = base::Json::parse(r.body);
  EXPECT_EQ(a["status"], "deleted");
  // The router that cannot be reached does not stop the deletion. The answer is still "deleted"
  // with status ok, and the leftover is reported here and in the note.
  ASSERT_EQ(a["router_errors"].size(), 1u) << r.body;
  EXPECT_EQ(a["router_errors"][0]["router_id"], "rtr-2");
  EXPECT_EQ(a["router_errors"][0]["router_name"], "mx-stopped");
  EXPECT_EQ(a["note"], "list forgotten centrally, but some routers still carry the prefix-list");
  EXPECT_FALSE(store().get("L"));
  // The list goes with one delete of the whole prefix-list, so entries that the stored list does
  // not know about go too.
  EXPECT_THAT(fake.commands(), ::testing::Contains("configure\ndelete policy-options prefix-list L\nexit\n"));
  EXPECT_TRUE(router_entries().empty());
  EXPECT_FALSE(fake.confirm_pending());

  // The first call removed the stored list even though one router failed, so a repeated call
  // cannot be used to retry that router.
  auto gone = routes().delete_list("L", true);
  EXPECT_EQ(gone.status, http::Status::not_found);
}

// The background push: the same per-router sync, for real, on onboarded
// targets only, counted into one record.
TEST_F(SharedListSync, TheBackgroundPushCountsEachOnboardedTargetAndNamesTheOneThatFailed) {
  add_stopped_router();
  auto& queue = admin.server().stores().shared_sync;
  // A delay of zero makes the entry due at once, and run_queue() handles it on this thread without
  // waiting for a tick. The newest record comes first, so index 0 is this push.
  auto push = [&] {
    queue.queue("list", "L", "manual", std::chrono::seconds(0));
    admin.server().shared_sync().run_queue(base::Context::background());
    return queue.view()["events"][0];
  };
  {
    test::LogCapture log;
    // rtr-1 counts as synced and, because commands were sent, also as changed; rtr-2 counts as the
    // one error and gives the detail its name.
    const auto e = push();
    EXPECT_EQ(e["synced"], 1) << e.dump();
    EXPECT_EQ(e["changed"], 1);
    EXPECT_EQ(e["errors"], 1);
    EXPECT_EQ(e["trigger"], "manual");
    EXPECT_TRUE(e["detail"].get<std::string>().starts_with("mx-stopped: ")) << e.dump();
    EXPECT_EQ(log.with_message("Background shared sync").size(), 1u);
  }
  EXPECT_EQ(router_entries(), (Strings{"192.0.2.0/24", "203.0.113.0/24"}));
  EXPECT_EQ(status_of("rtr-1").status, "synced");
  EXPECT_EQ(status_of("rtr-2").status, "error");

  // In line on the one onboarded target: counted, not logged.
  admin.server().stores().routers.update("rtr-2", [](store::Router& r) { r.is_onboarded = false; });
  // With rtr-2 no longer onboarded it drops out of the targets, so the next push has neither an
  // error nor a detail.
  const int commits = commits_sent();
  test::LogCapture log;
  const auto e = push();
  EXPECT_EQ(e["synced"], 1) << e.dump();
  EXPECT_EQ(e["changed"], 0);
  EXPECT_EQ(e["errors"], 0);
  EXPECT_FALSE(e.contains("detail"));
  EXPECT_EQ(commits_sent(), commits);
  EXPECT_TRUE(log.with_message("Background shared sync").empty());
}

}  // namespace
}  // namespace cvbgp::api
