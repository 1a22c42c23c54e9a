// The full sync and the status report over a recording BGP server and a
// loopback stub of Tavrin's API.
#include "tavrin/peer_list_syncer.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"
#include "tavrin/recording_operator.hpp"

namespace cvbgp::tavrin {
namespace {

using Json = nlohmann::json;
using Calls = std::vector<std::string>;

// Feeds sync documents from a stubbed Tavrin API through a real client into the syncer, and checks
// the exact calls that reach a recording BGP operator. Small helpers build the JSON and register
// it on the stub; assertions then read the operator's call list, the syncer's known set and the
// captured log. Most tests sync more than once with one syncer, because what it removes depends on
// what earlier syncs made known. Where timing matters, the stub holds its answer until a flag
// opens, so the test decides what overlaps.
Json peer(std::string ip, std::string type = "peer", Json prefixes = Json::array()) {
  return {{"id", "id-" + ip}, {"peer_asn", 64500}, {"peer_type", std::move(type)}, {"neighbor_ip", ip},
          {"is_enabled", true}, {"prefixes", std::move(prefixes)}};
}

// With the default null the "infrastructure" key is left out altogether, not sent as null.
Json sync_doc(Json peers, Json infra = nullptr) {
  Json j{{"peers", std::move(peers)}, {"timestamp", "2026-12-15T07:35:12Z"}};
  if (!infra.is_null()) j["infrastructure"] = std::move(infra);
  return j;
}

class PeerListSyncerTest : public testing::Test {
 protected:
  // Registering the route again puts a new listing in place of the old one, so a test moves on by
  // calling this before its next sync.
  void answer(const Json& doc) { stub.on("GET", "/api/bgp/sync", {.body = doc.dump()}); }
  // A failed ASSERT returns from this helper only; the test body carries on, so its later checks
  // may fail as a consequence.
  void sync_ok() {
    auto r = syncer->sync_all(ctx);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Declared first, so it is built before and destroyed after the stub, the client and the syncer,
  // and can catch what they log throughout their lives.
  test::LogCapture logs;
  test::HttpStub stub;
  // Shared with the syncer, so the test can name failures and read calls on the same object the
  // syncer drives.
  std::shared_ptr<test::RecordingOperator> bgp = std::make_shared<test::RecordingOperator>();
  std::shared_ptr<Client> client = std::make_shared<Client>(stub.url(), "k", std::make_shared<http::CurlClient>());
  // The interval matters only to the test that calls start(); the others call sync_all or
  // report_status directly.
  std::shared_ptr<PeerListSyncer> syncer = std::make_shared<PeerListSyncer>(bgp, client, std::chrono::seconds(60));
  base::Context ctx = base::Context::background();
};

TEST_F(PeerListSyncerTest, AddsUpdatesAndRemovesOnlyWhatItAnswersFor) {
  // put() stores without recording, so this neighbour never shows up in calls().
  bgp->put(bgp::Neighbor{.id = "ui-1", .neighbor_ip = "203.0.113.9"});  // made through the admin API

  answer(sync_doc(Json::array({peer("192.0.2.1"), peer("192.0.2.2")})));
  sync_ok();
  EXPECT_EQ(bgp->calls(), (Calls{"add_neighbor 192.0.2.1", "add_neighbor 192.0.2.2"}));
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(bgp->neighbors().at("192.0.2.1").peer_asn, 64500u);

  // One changed, one gone: the changed one is updated, the gone one removed,
  // the admin API's neighbour never touched.
  bgp->clear_calls();
  Json changed = peer("192.0.2.1");
  changed["peer_asn"] = 64999;
  answer(sync_doc(Json::array({changed})));
  sync_ok();
  // A peer that is already known goes through add_neighbor again, which replaces the stored entry;
  // no separate update call is expected.
  EXPECT_EQ(bgp->calls(), (Calls{"add_neighbor 192.0.2.1", "remove_neighbor 192.0.2.2"}));
  EXPECT_EQ(bgp->neighbors().at("192.0.2.1").peer_asn, 64999u);
  EXPECT_TRUE(bgp->neighbors().contains("203.0.113.9"));
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1"}));
  auto done = logs.with_message("Tavrin sync complete");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1]["peers"], 1);
  // Counts the syncer's own peers only: the operator still holds two neighbours here, the listed
  // one and the admin API's.
  EXPECT_EQ(done[1]["total_configured"], 1);
}

TEST_F(PeerListSyncerTest, FailedAddsAndUpdatesKeepTheKnownSetRight) {
  answer(sync_doc(Json::array({peer("192.0.2.1"), peer("192.0.2.2")})));
  // The text must equal the recorded call exactly. sync_ok() must still pass, since one refused
  // peer is logged and does not fail the sync.
  bgp->fail("add_neighbor 192.0.2.2");
  sync_ok();
  // Not added: not known, so a later listing without it removes nothing.
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1"}));
  auto failed = logs.with_message("Failed to add/update peer");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["peer"], "192.0.2.2");
  EXPECT_EQ(failed[0]["asn"], 64500);

  // The listing has not changed, so the next sync tries the refused peer again and, now accepted,
  // adds it to the known set.
  bgp->heal("add_neighbor 192.0.2.2");
  sync_ok();
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));

  // Known, and now its update fails: still known, not removed.
  bgp->fail("add_neighbor 192.0.2.1");
  // Keeps the count below to the one sync in which the update is refused.
  bgp->clear_calls();
  sync_ok();
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(std::ranges::count(bgp->calls(), std::string("remove_neighbor 192.0.2.1")), 0);
}

TEST_F(PeerListSyncerTest, IBGPNeighboursAreTriedOnceAndRemovedWhenUnlisted) {
  // Unlike peers, iBGP neighbours are not sent again on later syncs. Two syncs of these two
  // entries must give two calls in all, not four, and the refused one is not retried.
  Json infra{{"ibgp_neighbors", Json::array({{{"ip", "10.0.0.2"}, {"name", "rr2"}},
                                             {{"ip", "10.0.0.3"}, {"name", "rr3"}}})}};
  answer(sync_doc(Json::array(), infra));
  bgp->fail("add_ibgp_neighbor 10.0.0.3");
  sync_ok();
  sync_ok();
  // Each tried once, whether it worked or not.
  EXPECT_EQ(bgp->calls(), (Calls{"add_ibgp_neighbor 10.0.0.2", "add_ibgp_neighbor 10.0.0.3"}));
  EXPECT_EQ(logs.with_message("Failed to add iBGP neighbor").at(0)["ip"], "10.0.0.3");

  bgp->clear_calls();
  answer(sync_doc(Json::array(), Json{{"ibgp_neighbors", Json::array({{{"ip", "10.0.0.2"}}})}}));
  sync_ok();
  EXPECT_EQ(bgp->calls(), (Calls{"remove_neighbor 10.0.0.3"}));
  // Its removal failed (it never was added): logged, and it leaves the set all the same.
  EXPECT_EQ(logs.with_message("Failed to remove stale peer").at(0)["peer"], "10.0.0.3");
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"10.0.0.2"}));
}

TEST_F(PeerListSyncerTest, CustomerPrefixesAndFilter) {
  // Two of the three are authorized. All three are stored as the peer's prefixes, but only "a" and
  // "c" may end up in the filter.
  Json prefixes = Json::array({{{"id", "a"}, {"prefix", "198.51.100.0/24"}, {"is_authorized", true}},
                               {{"id", "b"}, {"prefix", "198.51.101.0/24"}, {"is_authorized", false}},
                               {{"id", "c"}, {"prefix", "2001:db8::/32"}, {"is_authorized", true}}});
  answer(sync_doc(Json::array({peer("192.0.2.1", "customer", prefixes), peer("192.0.2.2", "peer", prefixes)})));
  sync_ok();
  // Both peers list the same prefixes, yet only the customer gets prefixes, filter and policy, in
  // that order. The trailing 3 is the length of the list passed in, not the number let through.
  // Prefixes and filter are keyed by the peer's id, while the policy call takes the address first
  // and then that id.
  EXPECT_EQ(bgp->calls(), (Calls{"add_neighbor 192.0.2.1", "set_prefixes id-192.0.2.1 3",
                                 "add_prefix_filter id-192.0.2.1 3", "assign_import_policy 192.0.2.1 id-192.0.2.1",
                                 "add_neighbor 192.0.2.2"}));
  auto stored = bgp->get_prefixes("id-192.0.2.1");
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1].peer_id, "id-192.0.2.1");
  // peer() sets no customer_id, so the stored prefix must have none either, although its peer_id
  // is filled in.
  EXPECT_FALSE(stored[1].customer_id);
  EXPECT_EQ(bgp->filters().at("id-192.0.2.1").size(), 2u);

  // An empty list keeps the earlier prefixes and filter.
  bgp->clear_calls();
  answer(sync_doc(Json::array({peer("192.0.2.1", "customer")})));
  sync_ok();
  // No set_prefixes, add_prefix_filter or assign_import_policy call may appear for the customer,
  // which is why the checks below still find 3 prefixes and 2 filter entries.
  EXPECT_EQ(bgp->calls(), (Calls{"add_neighbor 192.0.2.1", "remove_neighbor 192.0.2.2"}));
  EXPECT_EQ(bgp->get_prefixes("id-192.0.2.1").size(), 3u);
  EXPECT_EQ(bgp->filters().at("id-192.0.2.1").size(), 2u);

  // A failing filter does not stop the import policy, nor the peer joining the set.
  bgp->fail("add_prefix_filter id-192.0.2.1 3");
  bgp->clear_calls();
  answer(sync_doc(Json::array({peer("192.0.2.1", "customer", prefixes)})));
  sync_ok();
  EXPECT_EQ(bgp->calls().back(), "assign_import_policy 192.0.2.1 id-192.0.2.1");
  EXPECT_EQ(logs.with_message("Failed to set prefix filter").size(), 1u);
}

TEST_F(PeerListSyncerTest, AnAnswerThatFailsChangesNothing) {
  answer(sync_doc(Json::array({peer("192.0.2.1")})));
  // Puts one peer in place first. If a failed answer were taken for an empty listing, this peer
  // would be removed and the checks at the end would show it.
  sync_ok();
  bgp->clear_calls();

  struct Case {
    test::HttpStub::Answer answer;
    std::string error;  // the start of the sync's error
  };
  Json bad_asn = sync_doc(Json::array({peer("192.0.2.9")}));
  // The rest of the document is valid, so the decoding error can come only from this field.
  bad_asn["peers"][0]["peer_asn"] = -1;
  const Case cases[] = {
      {{.status = 500, .body = "boom"}, "API error 500: boom"},
      {{.body = bad_asn.dump()}, "decoding sync response: "},
      {{.body = R"({"peers": [], "timestamp": "not a time"})"}, "decoding sync response: "},
      {{.body = "<html>"}, "decoding sync response: "},
  };
  for (const auto& c : cases) {
    stub.on("GET", "/api/bgp/sync", c.answer);
    auto r = syncer->sync_all(ctx);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
  // Calls add up over the loop, so a single check here covers all four answers.
  EXPECT_EQ(bgp->calls(), Calls{});
  EXPECT_EQ(syncer->known_peers(), (std::set<std::string>{"192.0.2.1"}));
}

TEST_F(PeerListSyncerTest, SyncsNeverOverlapAndWaitingCallersShareOneRun) {
  // Atomic because the test thread sets it while the stub's answer is being held on its reading.
  std::atomic<bool> open{false};
  stub.on("GET", "/api/bgp/sync", test::HttpStub::Answer{.body = sync_doc(Json::array({peer("192.0.2.1")})).dump(),
                                                         .delay = std::chrono::seconds(20),
                                                         .released = [&] { return open.load(); }});
  std::vector<std::thread> callers;
  // Sized before any thread starts, so each caller writes its own element and the vector never
  // moves. The results are read only after the joins.
  std::vector<base::Result<void>> results(4);
  callers.emplace_back([&] { results[0] = syncer->sync_all(ctx); });
  // The first request must have reached the stub before the others call, or they might not find a
  // run in progress.
  ASSERT_TRUE(test::eventually([&] { return stub.count("GET", "/api/bgp/sync") == 1; }));
  // i is captured by value, since the loop variable changes and goes away while the threads run.
  for (int i = 1; i < 4; ++i) callers.emplace_back([&, i] { results[i] = syncer->sync_all(ctx); });
  // All three must be waiting before the answer is let go. A caller arriving after the shared run
  // had begun could need a third request.
  ASSERT_TRUE(test::eventually([&] { return syncer->waiting_callers() == 3; }));
  // While the first runs, the three later callers wait and send nothing.
  EXPECT_EQ(stub.count("GET", "/api/bgp/sync"), 1u);
  open = true;
  for (auto& t : callers) t.join();
  for (const auto& r : results) EXPECT_TRUE(r);
  // The three that waited were served by one more run, after the first.
  EXPECT_EQ(stub.count("GET", "/api/bgp/sync"), 2u);
}

TEST_F(PeerListSyncerTest, ReportsEveryEligibleNeighbourAndGoesOnAfterAFailure) {
  auto since = *base::parse_rfc3339("2026-12-15T07:35:12.5Z");
  // Two of these four are to be reported. Their ids need escaping in the path, one for a slash and
  // one for a space.
  bgp->put({.id = "a/b", .peer_type = "customer", .neighbor_ip = "192.0.2.1", .status = "established",
            .last_established = since, .prefixes_received = 4, .uptime_seconds = 60});
  bgp->put({.id = "x y", .peer_type = "peer", .neighbor_ip = "192.0.2.2", .status = "active"});
  // Internal neighbours are not reported.
  bgp->put({.id = "rr", .peer_type = "internal", .neighbor_ip = "10.0.0.2"});
  // Has a reportable type but no id, so there is no status path to post to.
  bgp->put({.peer_type = "customer", .neighbor_ip = "192.0.2.3"});
  stub.on("POST", "/api/bgp/peers/a%2Fb/status", {.status = 500, .body = "down for maintenance"});
  stub.on("POST", "/api/bgp/peers/x%20y/status", {.status = 200});

  // Passes although the first report is answered with 500: a refusal for one neighbour is logged
  // and the next is still sent.
  ASSERT_TRUE(syncer->report_status(ctx));
  auto got = stub.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/api/bgp/peers/a%2Fb/status");
  EXPECT_EQ(Json::parse(got[0].body), Json({{"status", "established"},
                                            {"prefixes_received", 4},
                                            {"uptime_seconds", 60},
                                            {"last_established", "2026-12-15T07:35:12Z"}}));
  EXPECT_EQ(got[1].target, "/api/bgp/peers/x%20y/status");
  EXPECT_FALSE(Json::parse(got[1].body).contains("last_established"));
  auto failed = logs.with_message("Failed to report status");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["peer"], "192.0.2.1");
  EXPECT_EQ(failed[0]["error"], "API error 500: down for maintenance");

  // Without a listing there is nothing to report, so here the call as a whole fails.
  bgp->fail_listing = true;
  EXPECT_FALSE(syncer->report_status(ctx));
}

TEST_F(PeerListSyncerTest, TheLoopSyncsAtOnceThenEveryIntervalAndTicksDoNotPileUp) {
  boost::asio::io_context io;
  // Keeps io.run() from returning while no handler is pending, as between two ticks.
  auto work = boost::asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  base::WorkerPool pool(2);
  // Time moves only by advance(), so the 60-second interval costs no real waiting.
  test::ManualClock clock;
  std::atomic<bool> open{true};
  stub.on("GET", "/api/bgp/sync", test::HttpStub::Answer{.body = sync_doc(Json::array()).dump(),
                                                         .delay = std::chrono::seconds(20),
                                                         .released = [&] { return open.load(); }});
  // A cancellable child, so the loop can be ended without touching the fixture's ctx.
  auto loop_ctx = ctx.with_cancel();
  syncer->start(io.get_executor(), pool, loop_ctx, clock);
  // The first sync at once; the ticker is armed only after it.
  ASSERT_TRUE(test::eventually([&] { return stub.count("GET", "/api/bgp/sync") == 1 && clock.next_deadline(); }));

  // Close the gate before the tick; otherwise the second sync could finish before the extra ticks
  // arrive.
  open = false;
  // Works only because the wait above saw a deadline armed. An advance before that would have no
  // timer to fire.
  clock.advance(std::chrono::seconds(60));
  // The second sync must be in flight before more ticks are sent, so that they land while it is
  // held.
  ASSERT_TRUE(test::eventually([&] { return stub.count("GET", "/api/bgp/sync") == 2; }));
  // Three ticks while that sync is held: one waits, the others are dropped.
  for (int i = 0; i < 3; ++i) clock.advance(std::chrono::seconds(60));
  open = true;
  // One sync at the start, one held and one for the tick that waited make 3. If every tick were
  // queued, the count would climb to 5.
  ASSERT_TRUE(test::eventually([&] { return stub.count("GET", "/api/bgp/sync") == 3; }));
  // Wait for the third sync to finish as well as start, or the cancel below could interrupt it.
  ASSERT_TRUE(test::eventually([&] { return logs.with_message("Tavrin sync complete").size() == 3; }));

  // Cancel comes before the join so the loop has ended when the workers are waited for. After the
  // join no sync can still be running on the pool, and the request count is final.
  loop_ctx.cancel();
  pool.join();
  EXPECT_EQ(stub.count("GET", "/api/bgp/sync"), 3u);
  EXPECT_EQ(logs.with_message("Tavrin sync stopped").size(), 1u);
  // Dropping the guard and stopping the context lets run() return, which the join of its thread
  // needs.
  work.reset();
  io.stop();
  io_thread.join();
}

TEST_F(PeerListSyncerTest, AnIntervalOfZeroOrLessRunsEveryMinute) {
  for (auto interval : {std::chrono::seconds(0), std::chrono::seconds(-5)})
    EXPECT_EQ(PeerListSyncer(bgp, client, interval).interval(), std::chrono::seconds(60));
  // A short positive interval is kept, so 60 is a fallback and not a minimum.
  EXPECT_EQ(PeerListSyncer(bgp, client, std::chrono::seconds(5)).interval(), std::chrono::seconds(5));
}

}  // namespace
}  // namespace cvbgp::tavrin
