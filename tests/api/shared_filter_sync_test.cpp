// A shared filter's sync and removal against the fake router, driven through
// the area's operations with a millisecond probe: drift of the body and of
// the bindings, the one commit they make, dry runs, windows, targets, the
// removal from routers, the change lock across reads and push, the router's
// filter listing and the background push after an edit's debounce.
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
#include "api/shared_objects/shared_filter_routes.hpp"
#include "api/shared_objects/shared_filter_rules.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/fake_router_record.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/stored_router_fixture.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

// The blank at the end matters: without it, the prefix would match a filter named F1 as well.
constexpr std::string_view kPath = "firewall family inet filter F ";
// The exact command a sync sends to read the bindings; the lock test delays its answer and waits
// for it in the log.
constexpr std::string_view kInterfacesRead = "show configuration interfaces | display set";

// The filter most tests start from. Its body is three lines and it has one binding, so a first
// push is four commands and a rebuild, with its delete, is five.
SharedFilter filter_f() {
  return SharedFilter{.name = "F",
                      .family = "inet",
                      .terms = {{.name = "A", .from = {"protocol tcp"}, .then = {"accept"}},
                                {.name = "B", .then = {"discard"}}},
                      .attachments = {{.router_id = "rtr-1", .interface = "ae0.0", .direction = "input"}},
                      .source = "manual"};
}

// The router's lines of `filter` as a router that has it shows them.
Strings router_lines(const SharedFilter& filter) {
  // Built from the same lines that a sync compares, with blanks collapsed as the router would show
  // them.
  Strings out;
  for (const auto& l : shared_filter_set_lines(filter))
    out.push_back(fmt::format("set firewall family {} filter {} {}", filter.family, filter.name, collapse_blanks(l)));
  return out;
}

// Holds a stored, onboarded router rtr-1 backed by the fake router, and the filter F on both
// sides. Tests change one side, the store or the router's configuration, and then read the answer,
// the commands sent, the committed lines and the stored status.
class SharedFilterSync : public test::StoredRouterTest {
 public:
  SharedFilterSync() : StoredRouterTest(test::CaseLoopback(test::LoopbackNet::kApiSharedFilterSync).address(1)) {}

  void SetUp() override {
    StoredRouterTest::SetUp();
    // A fatal assertion in the base SetUp only ends that function, so the failure has to be looked
    // for here before the router is used.
    if (HasFatalFailure()) return;
    // A router that is not onboarded gets an error result and no visit.
    admin.server().stores().routers.update("rtr-1", [](store::Router& r) { r.is_onboarded = true; });
    // Shortens the waits around a confirmed commit, which each successful push in these tests goes
    // through.
    admin.server().areas().routers->changes().set_timing(test::quick_confirm_timing());
    auto f = filter_f();
    store().put(f);
    // Each test starts with store and router in agreement, so whatever drift it sees is of its own
    // making.
    router_world(router_lines(f), {"set interfaces ae0 unit 0 family inet filter input F"});
  }

  SharedFilterRoutes& routes() { return *admin.server().areas().shared_filters; }
  SharedFilterStore& store() { return admin.server().stores().shared_filters; }

  // Replaces the router's configuration with a fixed base plus the given filter and binding lines.
  // Port ae0 has a description but its unit 0 has none, which a sync picks up for the binding.
  void router_world(const Strings& firewall, const Strings& bindings) {
    Strings lines = {"set system host-name mx", R"(set interfaces ae0 description "core uplink")",
                     "set interfaces ae0 unit 0 family inet address 192.0.2.1/31"};
    lines.insert(lines.end(), firewall.begin(), firewall.end());
    lines.insert(lines.end(), bindings.begin(), bindings.end());
    fake.load_configuration(lines);
    // Clears what has been recorded so far, so the counts and commands a test checks begin here,
    // even when it calls this halfway through.
    fake.clear_log();
  }
  Strings committed_under(std::string_view prefix) {
    Strings out;
    for (const auto& l : fake.committed())
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }
  Strings filter_on_router() { return committed_under(fmt::format("set {}", kPath)); }
  // Takes bindings of either family and of other filters too, so a test also sees whether foreign
  // bindings were left alone.
  Strings bindings_on_router() {
    Strings out;
    for (const auto& l : fake.committed())
      if (l.starts_with("set interfaces ") && l.find(" filter ") != std::string::npos) out.push_back(l);
    return out;
  }

  // Runs one sync through the route's own handler. A router that fails does not change the HTTP
  // status: the answer is still ok, and the failure stands in its result.
  base::Json sync(std::string_view name, const base::Json& body, http::Status want = http::Status::ok) {
    http::Request req;
    // A null body means a request without any body, not the JSON text "null".
    if (!body.is_null()) req.set_body(body.dump());
    auto r = routes().sync_filter(name, req);
    EXPECT_EQ(r.status, want) << r.body;
    return base::Json::parse(r.body);
  }
  base::Json sync(const base::Json& body = nullptr) { return sync("F", body); }
  // The configuration changes sent, each as the fake logs its lines.
  Strings changes_sent() {
    Strings out;
    // The commit confirmed and the commit that settles it are logged as configure blocks of their
    // own and are left out here. What remains is one entry per change, so comparing with a single
    // entry also proves that everything went out together.
    for (const auto& c : fake.commands())
      if (c.starts_with("configure\n") && c.find("commit") == std::string::npos) out.push_back(c);
    return out;
  }
  // The form in which the fake logs one change, for comparison with changes_sent.
  static std::string lines_text(const Strings& lines) {
    std::string text = "configure\n";
    for (const auto& l : lines) text += l + "\n";
    return text + "exit\n";
  }
  SharedListRouterStatus status_of(std::string_view name, std::string_view router) {
    // Needs the filter to be stored; at() throws if no status was recorded for the router, which
    // fails the test.
    return store().get(name)->router_status.at(std::string(router));
  }
  // Copies rtr-1 and gives the copy its own id, name and address, keeping the rest of the record.
  // The fake stands at address 1, so a copy with another host number does not reach it.
  void add_router(std::string id, std::string name, int host, bool onboarded) {
    auto r = *admin.server().stores().routers.get("rtr-1");
    r.id = std::move(id);
    r.name = std::move(name);
    r.host = test::CaseLoopback(test::LoopbackNet::kApiSharedFilterSync).address(host);
    r.is_onboarded = onboarded;
    admin.server().stores().routers.set(r);
  }
};

TEST_F(SharedFilterSync, AnIdenticalRouterIsSyncedWithoutACommit) {
  auto a = sync();
  EXPECT_EQ(a["status"], "synced") << a.dump();
  ASSERT_EQ(a["results"].size(), 1u);
  const auto& res = a["results"][0];
  EXPECT_EQ(res["router_id"], "rtr-1");
  EXPECT_EQ(res["router_name"], "mx");
  // An empty list, not a missing field: the router was read and nothing had to be sent. A router
  // that could not be read has no commands field at all.
  EXPECT_EQ(res["commands"], base::Json::array());
  EXPECT_EQ(res["rebuilt"], false);
  EXPECT_EQ(res["added"], 0);
  EXPECT_EQ(res["removed"], 0);
  EXPECT_TRUE(changes_sent().empty());
  EXPECT_EQ(status_of("F", "rtr-1").status, "synced");
  // The read refreshed the binding's description from its physical port.
  EXPECT_EQ(store().get("F")->attachments[0].description, "core uplink");
}

TEST_F(SharedFilterSync, AMissingFilterIsSetWithoutADeleteAndBound) {
  router_world({}, {});
  auto a = sync();
  EXPECT_EQ(a["status"], "synced") << a.dump();
  const auto& res = a["results"][0];
  // False because the router has no such filter: a delete of something absent is not sent.
  Strings want = shared_filter_rebuild_commands(filter_f(), false);
  want.push_back("set interfaces ae0 unit 0 family inet filter input F");
  EXPECT_EQ(res["commands"], want);
  EXPECT_EQ(res["rebuilt"], true);
  EXPECT_EQ(res["added"], 1);
  EXPECT_EQ(changes_sent(), Strings{lines_text(want)});
  EXPECT_EQ(filter_on_router(), router_lines(filter_f()));
  EXPECT_EQ(bindings_on_router(), Strings{"set interfaces ae0 unit 0 family inet filter input F"});
  // The commit was confirmed in time, so the router will not roll it back by itself.
  EXPECT_FALSE(fake.confirm_pending());
  const auto st = status_of("F", "rtr-1");
  EXPECT_EQ(st.status, "synced");
  EXPECT_EQ(st.added, 1);
}

// The body is not patched line by line. A changed clause, two lines in another order and an extra
// term all lead to the same commands: delete the filter, then set each line.
TEST_F(SharedFilterSync, AnyDifferenceInTheBodyRebuildsItWhole) {
  const auto canonical = router_lines(filter_f());
  auto differing = canonical;
  differing[0] = fmt::format("set {}term A from protocol udp", kPath);
  auto reordered = canonical;
  std::swap(reordered[0], reordered[1]);
  auto extra = canonical;
  extra.push_back(fmt::format("set {}term C then accept", kPath));
  // The binding is right in all three worlds, so the commands are the rebuild alone.
  for (const auto& world : {differing, reordered, extra}) {
    SCOPED_TRACE(::testing::PrintToString(world));
    router_world(world, {"set interfaces ae0 unit 0 family inet filter input F"});
    auto a = sync();
    EXPECT_EQ(a["status"], "synced") << a.dump();
    EXPECT_EQ(a["results"][0]["commands"], shared_filter_rebuild_commands(filter_f(), true));
    EXPECT_EQ(a["results"][0]["rebuilt"], true);
    EXPECT_EQ(filter_on_router(), canonical);
  }
}

// The router holds the clause with one blank while the store has two. Compared as plain text, the
// two would never agree and each sync would rebuild the filter again, hence the two passes.
TEST_F(SharedFilterSync, ADoubledBlankInAStoredClauseIsNoDrift) {
  auto f = filter_f();
  f.terms[0].from = {"protocol  tcp"};
  store().put(f);
  for (int pass = 0; pass < 2; ++pass) {
    auto a = sync();
    EXPECT_EQ(a["results"][0]["commands"], base::Json::array()) << a.dump();
    EXPECT_EQ(a["results"][0]["rebuilt"], false);
  }
  EXPECT_TRUE(changes_sent().empty());
  // The stored body keeps its spelling.
  EXPECT_EQ(store().get("F")->terms[0].from, Strings{"protocol  tcp"});
}

TEST_F(SharedFilterSync, StrayBindingsGoAndMissingOnesComeInTheRebuildsCommit) {
  auto drifted = router_lines(filter_f());
  // Drops "term B then discard", so the body needs a rebuild as well as the bindings their
  // changes.
  drifted.pop_back();
  // Three bindings on the router: one of F that the store does not have, one of an F in family
  // inet6, and one of another filter. Only the first is this filter's to remove.
  router_world(drifted, {"set interfaces ae1 unit 0 family inet filter output F",
                         "set interfaces ae1 unit 0 family inet6 filter output F",
                         "set interfaces ae2 unit 0 family inet filter output OTHER"});
  auto a = sync();
  EXPECT_EQ(a["status"], "synced") << a.dump();
  // The order inside the one change is the whole body, then the missing binding, then the stray
  // one. The filter is thus complete before an interface is pointed at it.
  Strings want = shared_filter_rebuild_commands(filter_f(), true);
  want.push_back("set interfaces ae0 unit 0 family inet filter input F");
  want.push_back("delete interfaces ae1 unit 0 family inet filter output");
  const auto& res = a["results"][0];
  EXPECT_EQ(res["commands"], want);
  EXPECT_EQ(res["added"], 1);
  EXPECT_EQ(res["removed"], 1);
  EXPECT_EQ(changes_sent(), Strings{lines_text(want)});
  // The two foreign bindings are untouched, and the new one is appended after them.
  EXPECT_EQ(bindings_on_router(), (Strings{"set interfaces ae1 unit 0 family inet6 filter output F",
                                           "set interfaces ae2 unit 0 family inet filter output OTHER",
                                           "set interfaces ae0 unit 0 family inet filter input F"}));
  const auto st = status_of("F", "rtr-1");
  EXPECT_EQ(st.added, 1);
  EXPECT_EQ(st.removed, 1);
}

// Reads the router as a real sync does and keeps the outcome as the status drift, together with
// the counts of bindings that would come and go.
TEST_F(SharedFilterSync, ADryRunStoresDriftAndCommitsNothing) {
  auto drifted = router_lines(filter_f());
  drifted.pop_back();
  router_world(drifted, {});
  auto a = sync({{"dry_run", true}});
  EXPECT_EQ(a["status"], "previewed") << a.dump();
  EXPECT_EQ(a["results"][0]["status"], "drift");
  // One delete, three sets and one attach.
  EXPECT_EQ(a["results"][0]["commands"].size(), 5u);
  auto st = status_of("F", "rtr-1");
  EXPECT_EQ(st.status, "drift");
  EXPECT_EQ(st.detail, "filter body drifted; 5 command(s) pending");
  EXPECT_EQ(st.added, 1);

  // Now the body agrees and only bindings differ: ae0.0 is missing and ae1.0 is stray. That is two
  // commands, and the detail no longer speaks of the body.
  router_world(router_lines(filter_f()), {"set interfaces ae1 unit 0 family inet filter input F"});
  sync({{"dry_run", true}});
  st = status_of("F", "rtr-1");
  EXPECT_EQ(st.detail, "2 command(s) pending");
  EXPECT_EQ(st.removed, 1);
  EXPECT_TRUE(changes_sent().empty());
}

TEST_F(SharedFilterSync, WindowsAreBroughtIntoOneToSixty) {
  // Zero and below fall back to 5 minutes, 90 is cut to 60, and 7 is taken as given.
  for (const auto& [given, want] : std::vector<std::pair<int, int>>{{-1, 5}, {0, 5}, {90, 60}, {7, 7}}) {
    // Emptied in each pass, since a router already in sync would get no commit and so show no
    // window.
    router_world({}, {});
    auto a = sync({{"minutes", given}});
    EXPECT_EQ(a["status"], "synced") << given << ": " << a.dump();
    EXPECT_THAT(fake.commands(), ::testing::Contains(fmt::format("configure\ncommit confirmed {}\nexit\n", want))) << given;
  }
}

TEST_F(SharedFilterSync, TargetsAreCheckedBeforeAnyRouterIsVisited) {
  // Onboarded and known, but neither listed in the filter's router_ids nor bound by it, so a
  // request for it alone is a bad request.
  add_router("rtr-9", "mx-other", 2, true);
  auto only = filter_f();
  only.router_ids = {"rtr-8"};
  store().put(only);
  auto not_target = sync("F", {{"router_id", "rtr-9"}}, http::Status::bad_request);
  EXPECT_EQ(not_target["error"], "router is not a target of this filter");
  EXPECT_EQ(fake.connections(), 0);

  // An explicit target that is not onboarded yet.
  admin.server().stores().routers.set(store::Router{.id = "rtr-8", .name = "new-mx"});
  auto fresh = sync("F", {{"router_id", "rtr-8"}});
  EXPECT_EQ(fresh["status"], "partial");
  EXPECT_EQ(fresh["results"], (base::Json{{{"router_id", "rtr-8"},
                                           {"router_name", "new-mx"},
                                           {"status", "error"},
                                           {"error", "router not onboarded"}}}));
  // No status is kept for a router that was not visited for lack of onboarding.
  EXPECT_FALSE(store().get("F")->router_status.contains("rtr-8"));

  // The attachment's router is a target too, and with the explicit one the answer is partial.
  auto both = sync("F", nullptr);
  EXPECT_EQ(both["status"], "partial");
  EXPECT_EQ(both["results"].size(), 2u);

  auto unattached = filter_f();
  unattached.attachments.clear();
  // What is left in the store is rtr-8, which is not onboarded, while the filter neither lists nor
  // binds a router. Having no targets is an ordinary answer with a note, not an error status.
  admin.server().stores().routers.remove("rtr-1");
  admin.server().stores().routers.remove("rtr-9");
  store().put(unattached);
  unattached.router_ids.clear();
  store().put(unattached);
  EXPECT_EQ(sync(), (base::Json{{"status", "no_targets"},
                                {"results", base::Json::array()},
                                {"note", "no onboarded routers are attached to this filter"}}));
  // Called directly because an unknown name is answered with not_found, before any body is of
  // interest.
  http::Request req;
  auto missing = routes().sync_filter("NOPE", req);
  EXPECT_EQ(missing.status, http::Status::not_found);
  EXPECT_EQ(base::Json::parse(missing.body)["error"], "shared filter not found");
}

TEST_F(SharedFilterSync, ARefusedCommitIsAnErrorWithTheRoutersOutput) {
  // An empty router, so the sync has something to commit and runs into the refusal.
  router_world({}, {});
  fake.reject_commits("error: configuration database locked");
  auto a = sync();
  EXPECT_EQ(a["status"], "partial");
  const auto& res = a["results"][0];
  EXPECT_EQ(res["status"], "error");
  const std::string error = res["error"];
  EXPECT_THAT(error, ::testing::HasSubstr("(output: "));
  EXPECT_THAT(error, ::testing::HasSubstr("error: configuration database locked"));
  // The error result still lists what was tried, so the commands can be looked at next to the
  // router's output.
  EXPECT_EQ(res["rebuilt"], true);
  EXPECT_EQ(res["commands"].size(), 4u);  // three sets and the attach
  // Nothing of the refused change may remain on the router.
  EXPECT_TRUE(filter_on_router().empty());
  EXPECT_EQ(status_of("F", "rtr-1").status, "error");
  EXPECT_EQ(status_of("F", "rtr-1").detail, error);
}

TEST_F(SharedFilterSync, AnUnreachableRouterIsAnErrorWithoutCommands) {
  // Stands at address 2, where the fake router does not listen.
  add_router("rtr-2", "mx-stopped", 2, true);
  auto f = filter_f();
  f.attachments.push_back({.router_id = "rtr-2", .interface = "ae0.0", .direction = "input"});
  store().put(f);
  auto a = sync();
  EXPECT_EQ(a["status"], "partial") << a.dump();
  for (const auto& r : a["results"]) {
    // rtr-1 is among the results as well and is reached; this test is only about the one that is
    // not.
    if (r["router_id"] != "rtr-2") continue;
    EXPECT_EQ(r["status"], "error");
    // Nothing could be worked out without reading the router, so both fields are missing instead
    // of being empty or false, which would claim that the router was in sync.
    EXPECT_FALSE(r.contains("commands"));
    EXPECT_FALSE(r.contains("rebuilt"));
    EXPECT_EQ(status_of("F", "rtr-2").detail, r["error"]);
  }
}

// load takes entries that validate_shared_filter or validate_attachment would refuse, so the sync
// has to check again before it builds commands. A newline in a clause would otherwise put a second
// line, here commit, into the configuration session.
TEST_F(SharedFilterSync, AStoredFilterThatWasNeverCheckedSendsNothing) {
  for (const auto& section : {R"({"F": {"family": "inet", "terms": [{"name": "A", "then": ["accept\ncommit"]}]}})",
                              R"({"F": {"family": "inet", "terms": [{"name": "A", "then": ["accept"]}],
                                  "attachments": [{"router_id": "rtr-1", "interface": "ae0.0 x", "direction": "input"}]}})"}) {
    SCOPED_TRACE(section);
    store().del("F");
    // Loading succeeds with one filter, so the refusal that follows comes from the sync.
    ASSERT_EQ(store().load(section), 1u);
    auto r = sync();
    EXPECT_EQ(r["status"], "partial") << r.dump();
    // Refused before a connection is opened, not after reading the router.
    EXPECT_EQ(fake.connections(), 0);
  }
}

// The bindings to remove are those found on the router, not those in the store: ae7.3 output was
// never stored and must go too, or it would refer to a filter that no longer exists.
TEST_F(SharedFilterSync, RemovalDetachesEveryBindingThenDeletesTheFilter) {
  add_router("rtr-2", "mx-stopped", 2, true);
  auto f = filter_f();
  // Both routers are named as targets, and the second one cannot be reached.
  f.router_ids = {"rtr-1", "rtr-2"};
  store().put(f);
  router_world(router_lines(f), {"set interfaces ae0 unit 0 family inet filter input F",
                                 "set interfaces ae7 unit 3 family inet filter output F",
                                 "set interfaces ae8 unit 0 family inet filter input OTHER"});
  auto r = routes().delete_filter("F", true);
  ASSERT_EQ(r.status, http::Status::ok) << r.body;
  const auto a = base::Json::parse(r.body);
  EXPECT_EQ(a["status"], "deleted");
  ASSERT_EQ(a["router_errors"].size(), 1u) << a.dump();
  EXPECT_EQ(a["router_errors"][0]["router_id"], "rtr-2");
  EXPECT_EQ(a["router_errors"][0]["router_name"], "mx-stopped");
  EXPECT_FALSE(a["router_errors"][0]["error"].get<std::string>().empty());
  EXPECT_EQ(a["note"], "filter forgotten centrally, but some routers still carry it");
  // One failing router does not keep the filter in the store; the answer names it so that the
  // leftover can be dealt with by hand.
  EXPECT_FALSE(store().get("F"));
  // One change for everything, with the bindings ahead of the filter. The binding of OTHER is not
  // in it.
  EXPECT_EQ(changes_sent(), Strings{lines_text({"delete interfaces ae0 unit 0 family inet filter input",
                                                "delete interfaces ae7 unit 3 family inet filter output",
                                                "delete firewall family inet filter F"})});
  EXPECT_TRUE(filter_on_router().empty());
  EXPECT_EQ(bindings_on_router(), Strings{"set interfaces ae8 unit 0 family inet filter input OTHER"});
  EXPECT_FALSE(fake.confirm_pending());
  // Forgotten at the first call, even though rtr-2 had failed.
  EXPECT_EQ(routes().delete_filter("F", true).status, http::Status::not_found);

  // Without the ask nothing goes to the routers.
  store().put(f);
  // Also starts the connection count again, which the check below relies on.
  router_world(router_lines(f), {});
  auto kept = routes().delete_filter("F", false);
  EXPECT_EQ(base::Json::parse(kept.body), (base::Json{{"status", "deleted"}}));
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_FALSE(store().get("F"));
}

// F1's binding of ae0.0 input moves to F2. F1's sync reads the router's
// bindings, slowly, as F2's push starts: were the push let in before F1's
// commit, F1's stale detach (which names no filter) would take F2's fresh
// binding away.
TEST_F(SharedFilterSync, ASyncHoldsTheRoutersChangeLockFromItsReadsToItsCommit) {
  SharedFilter f1 = filter_f();
  f1.name = "F1";
  f1.attachments.clear();
  // Without bindings F1 would have no tie to the router; being listed keeps it a target, so its
  // sync still finds and removes the old binding.
  f1.router_ids = {"rtr-1"};
  SharedFilter f2 = filter_f();
  f2.name = "F2";
  // F binds the same ae0.0 input that F2 takes over, so it leaves the store first.
  store().del("F");
  store().put(f1);
  store().put(f2);
  Strings firewall = router_lines(f1);
  const auto f2_lines = router_lines(f2);
  firewall.insert(firewall.end(), f2_lines.begin(), f2_lines.end());
  // Both bodies are already on the router and agree with the store, so each sync has only a
  // binding to move.
  router_world(firewall, {"set interfaces ae0 unit 0 family inet filter input F1"});

  // Applies to one read only: F1's, since F2 has not started yet.
  fake.answer_stale_once(std::string(kInterfacesRead), 1500ms);
  auto first = std::async(std::launch::async, [&] { return sync("F1", nullptr); });
  // F1's read must have been sent before F2 starts. Otherwise F2 might go first, and the test
  // would pass without the two ever overlapping.
  ASSERT_TRUE(test::eventually([&] { return std::ranges::count(fake.commands(), std::string(kInterfacesRead)) == 1; }));
  // Runs in this thread and comes back only when F2 is done, which has to be after F1 has let go
  // of the lock.
  auto second = sync("F2", nullptr);
  auto one = first.get();
  EXPECT_EQ(one["results"][0]["commands"], (base::Json{"delete interfaces ae0 unit 0 family inet filter input"}))
      << one.dump();
  EXPECT_EQ(second["results"][0]["commands"],
            (base::Json{"set interfaces ae0 unit 0 family inet filter input F2"}))
      << second.dump();
  // F2's binding is what remains, so F1's detach was committed before F2's set and not after it.
  EXPECT_EQ(bindings_on_router(), Strings{"set interfaces ae0 unit 0 family inet filter input F2"});
}

// Reads the filters from the router and not from the store. A filter's terms are listed by name in
// order, and lines counts its configuration lines: two for A and one for B.
TEST_F(SharedFilterSync, TheRoutersFiltersAreListed) {
  auto r = routes().router_filters("rtr-1");
  ASSERT_EQ(r.status, http::Status::ok) << r.body;
  EXPECT_EQ(base::Json::parse(r.body),
            (base::Json{{{"family", "inet"}, {"name", "F"}, {"terms", {"A", "B"}}, {"lines", 3}}}));
  // An unknown router is the caller's mistake; a known one that does not answer, as below, is a
  // bad gateway.
  EXPECT_EQ(routes().router_filters("rtr-none").status, http::Status::bad_request);
  fake.set_silent(true);
  EXPECT_EQ(routes().router_filters("rtr-1").status, http::Status::bad_gateway);
}

// The background worker on a manual clock: an edit goes out once its
// debounce has passed, through the same sync.
class SharedFilterBackgroundPush : public ::testing::Test {
 protected:
  SharedFilterBackgroundPush()
      : fake({.listen_v6 = false, .address = test::CaseLoopback(test::LoopbackNet::kApiSharedFilterSync).address(1)}) {}

  // The router starts with a host name only, so the filter and its binding can get there only
  // through the background push.
  void SetUp() override {
    auto made = test::fake_router_record(fake, dir.path().string() + "/keys",
                                         test::CaseLoopback(test::LoopbackNet::kApiSharedFilterSync).address(1));
    // Checked first because the record is read through `made` right after.
    ASSERT_TRUE(made) << made.error().message();
    auto router = made->router;
    router.is_onboarded = true;
    admin.server().stores().routers.set(router);
    admin.server().areas().routers->changes().set_timing(test::quick_confirm_timing());
    fake.load_configuration({"set system host-name mx"});
  }

  test::ScratchDir dir;
  // Declared ahead of the server, which keeps a pointer to it, so that it also outlives the
  // server.
  test::ManualClock clock;
  test::RunningAdminServer admin{dir.path().string(), {.listen = false, .clock = &clock}};
  test::FakeRouter fake;
};

TEST_F(SharedFilterBackgroundPush, AnEditedFilterIsPushedAfterTheDebounce) {
  auto& queue = admin.server().stores().shared_sync;
  auto& worker = admin.server().shared_sync();
  queue.arm_first_pass();
  http::Request req;
  // The body gives neither name nor family. The name comes from the path, and the committed lines
  // below show the family inet.
  req.set_body(base::Json{{"terms", {{{"name", "A"}, {"then", {"accept"}}}}},
                          {"attachments", {{{"router_id", "rtr-1"}, {"interface", "ae0.0"}, {"direction", "input"}}}}}
                   .dump());
  // The edit goes through the route handler, as a client's would, because a plain put into the
  // store is not what this test wants to see queued.
  auto put = admin.server().areas().shared_filters->put_filter("F", req);
  ASSERT_EQ(put.status, http::Status::ok) << put.body;

  // Thirty seconds after the edit the debounce is still running, so a pass of the worker must
  // leave the router alone.
  clock.advance(30s);
  worker.tick(base::Context::background());
  EXPECT_EQ(fake.connections(), 0);
  // Now 45 seconds after the edit. The debounce therefore ends somewhere between the two passes;
  // the test does not pin the exact moment.
  clock.advance(15s);
  // The pass does its push before it returns, so the router's configuration can be read straight
  // away without waiting.
  worker.tick(base::Context::background());
  const auto committed = fake.committed();
  EXPECT_THAT(committed, ::testing::Contains("set firewall family inet filter F term A then accept"));
  EXPECT_THAT(committed, ::testing::Contains("set interfaces ae0 unit 0 family inet filter input F"));
  // The worker records the pass as an event: one router in sync at the end, and one that had to be
  // changed to get there.
  const auto e = queue.view()["events"][0];
  EXPECT_EQ(e["kind"], "filter");
  EXPECT_EQ(e["trigger"], "edit");
  EXPECT_EQ(e["synced"], 1) << e.dump();
  EXPECT_EQ(e["changed"], 1);
  // The stored status is written just as it is after a sync asked for by hand.
  EXPECT_EQ(admin.server().stores().shared_filters.get("F")->router_status.at("rtr-1").status, "synced");
}

}  // namespace
}  // namespace cvbgp::api
