// The neighbour summary and the manual legacy sync through the running
// admin server; sync events are read on a WebSocket client.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "ops_api_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_syncer.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::api {
namespace {

// Requests go to a running admin server over HTTP, with a fake speaker supplying neighbour states
// and a fake syncer that can hold, fail or throw. The summary tests set values in the speaker and
// compare the JSON. The sync tests open a WebSocket first, wait until the event hub counts the
// client, then post requests and follow the runs through the syncer's counters and the events
// received.
const test::WsTestClient::Headers kWsAdmin = {{"X-Test-Admin", "yes"}};

base::Json peer_body(std::string ip, std::uint32_t asn) {
  return base::Json{{"name", "p"}, {"peer_asn", asn}, {"peer_type", "customer"}, {"neighbor_ip", std::move(ip)}};
}

TEST(NeighbourSummary, CountsEachNeighbourOnce) {
  test::ScratchDir dir;
  testing::OpsApi api(dir.path());
  // With no neighbours peer_metrics is null, not an empty array.
  auto empty = api.call("GET", "/api/metrics");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, base::Json({{"peers_total", 0},
                                    {"peers_established", 0},
                                    {"peers_down", 0},
                                    {"routes_ipv4", 0},
                                    {"routes_ipv6", 0},
                                    {"peer_metrics", nullptr}}));

  ASSERT_EQ(api.call("POST", "/api/peers", peer_body("192.0.2.1", 64500)).status, 201);
  // This ASN is above 2147483647, so it would not survive a signed 32-bit field on its way in or
  // out.
  ASSERT_EQ(api.call("POST", "/api/peers", peer_body("192.0.2.2", 4200000000u)).status, 201);
  // The first neighbour keeps the state it got on creation, which gives one established and one
  // down out of two.
  api.admin().speaker().set_state("192.0.2.2", speaker::PeerState::established);
  // Received and accepted differ so that the test can tell which one is reported:
  // prefixes_received must be 7, not 5.
  api.admin().speaker().set_counters("192.0.2.2", speaker::kIpv4Unicast, {.received = 7, .accepted = 5});

  auto a = api.call("GET", "/api/metrics");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["peers_total"], 2);
  EXPECT_EQ(a.body["peers_established"], 1);
  EXPECT_EQ(a.body["peers_down"], 1);
  ASSERT_EQ(a.body["peer_metrics"].size(), 2u);
  const auto& up = a.body["peer_metrics"][1];
  EXPECT_EQ(up["peer_ip"], "192.0.2.2");
  EXPECT_EQ(up["peer_asn"], 4200000000u);
  EXPECT_EQ(up["status"], "established");
  EXPECT_EQ(up["prefixes_received"], 7);
  EXPECT_EQ(up["prefixes_received"], api.call("GET", "/api/peers/192.0.2.2").body["peer"]["prefixes_received"]);
  for (const char* zero : {"prefixes_advertised", "messages_received", "messages_sent"}) EXPECT_EQ(up[zero], 0) << zero;
  // The value depends on the clock, so just the key is checked.
  EXPECT_TRUE(up.contains("uptime_seconds"));
  EXPECT_EQ(a.body["peer_metrics"][0]["peer_ip"], "192.0.2.1");
  EXPECT_NE(a.body["peer_metrics"][0]["status"], "established");
}

TEST(NeighbourSummary, AListingFailureIs500) {
  test::ScratchDir dir;
  testing::OpsApi api(dir.path());
  api.admin().speaker().fail("list_peers", "speaker gone", -1);
  auto a = api.call("GET", "/api/metrics");
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.value("error", "").find("speaker gone"), std::string::npos) << a.text;
  // Ends the injected failure while the server is still up, so its shutdown meets a working
  // speaker.
  api.admin().speaker().clear_failures();
}

class ManualSyncApi : public ::testing::Test {
 protected:
  ~ManualSyncApi() override { syncer->release(); }  // before the server's pool is joined

  // The hub takes a client just after its handshake: an event sent before
  // that would never reach it.
  bool subscribed() {
    return test::eventually([&] { return api.admin().server().events().clients().client_count() == 1; });
  }

  // The answer is the same whether the request starts a run, joins a waiting one or finds no
  // syncer, so the whole body is compared.
  bool sync_requested() {
    auto a = api.call("POST", "/api/sync");
    return a.status == 200 && a.body == base::Json({{"status", "sync requested"}});
  }

  // Declared before api, whose initializer copies this pointer. Members are destroyed in reverse
  // order, so the server goes first while the syncer and the directory still exist.
  std::shared_ptr<test::FakeSyncer> syncer = std::make_shared<test::FakeSyncer>();
  test::ScratchDir dir;
  testing::OpsApi api{dir.path(), {.syncer = syncer}};
};

TEST_F(ManualSyncApi, AnswersBeforeTheRunAndReportsItsEnd) {
  test::WsTestClient ws(api.port(), kWsAdmin);
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  ASSERT_TRUE(subscribed());
  // Keeps the run from finishing, so finished() == 0 after the answer is certain and not a matter
  // of timing.
  syncer->hold();
  ASSERT_TRUE(sync_requested());
  // Polled, because the answer comes before the run and the run may not have started yet.
  ASSERT_TRUE(test::eventually([&] { return syncer->started() == 1; }));
  EXPECT_EQ(syncer->finished(), 0) << "the answer waited for the run";
  syncer->release();
  auto done = ws.wait_for(
      "sync.complete", [](const base::Json&) { return true; }, 10s);
  ASSERT_TRUE(done);
  EXPECT_TRUE((*done)["data"].is_null()) << done->dump();
  // The request is long over when the run ends. A run tied to the request's context would have
  // seen it end.
  EXPECT_FALSE(syncer->context_ended()) << "the run used the request's context";

  // Set after the first run has reported its end, so it affects the second run alone.
  syncer->fail_with("API error 503: maintenance");
  ASSERT_TRUE(sync_requested());
  auto failed = ws.wait_for(
      "sync.error", [](const base::Json&) { return true; }, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"], base::Json({{"error", "API error 503: maintenance"}}));
}

TEST_F(ManualSyncApi, RequestsDuringARunJoinOneWaitingRun) {
  test::WsTestClient ws(api.port(), kWsAdmin);
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(subscribed());
  syncer->hold();
  ASSERT_TRUE(sync_requested());
  ASSERT_TRUE(test::eventually([&] { return syncer->started() == 1; }));
  // One run is held while 20 more requests arrive. They share a single waiting run, so the total
  // is 2 runs, not 21.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(sync_requested()) << i;
  syncer->release();
  ASSERT_TRUE(test::eventually([&] { return syncer->finished() == 2; }));
  // Each run sends its own event, so two must arrive however many requests there were.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(ws.wait_for(
        "sync.complete", [](const base::Json&) { return true; }, 10s))
        << i;
  // A request after both ran starts a run of its own.
  ASSERT_TRUE(sync_requested());
  ASSERT_TRUE(test::eventually([&] { return syncer->finished() == 3; }));
  EXPECT_EQ(syncer->started(), 3);
  EXPECT_FALSE(syncer->overlapped());
}

TEST_F(ManualSyncApi, AThrowingRunIsReportedAndLaterRequestsStillRun) {
  test::WsTestClient ws(api.port(), kWsAdmin);
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(subscribed());
  // The syncer throws here, where fail_with returns an error. The event shows the difference:
  // thrown text gets "sync failed: " in front, a returned error is passed on as it is.
  syncer->throw_once("connection reset");
  ASSERT_TRUE(sync_requested());
  auto failed = ws.wait_for(
      "sync.error", [](const base::Json&) { return true; }, 10s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"], base::Json({{"error", "sync failed: connection reset"}}));
  // If the throw left the first run marked as still going, this request would wait for a run that
  // never starts.
  ASSERT_TRUE(sync_requested());
  EXPECT_TRUE(ws.wait_for(
      "sync.complete", [](const base::Json&) { return true; }, 10s))
      << "no run after the throw";
  EXPECT_EQ(syncer->started(), 2);
}

TEST(ManualSyncWithoutSyncer, AnswersTheSameAndSendsNoEvent) {
  test::ScratchDir dir;
  testing::OpsApi api(dir.path());
  test::WsTestClient ws(api.port(), kWsAdmin);
  ASSERT_TRUE(ws.open());
  ASSERT_TRUE(test::eventually([&] { return api.admin().server().events().clients().client_count() == 1; }));
  auto a = api.call("POST", "/api/sync");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, base::Json({{"status", "sync requested"}}));
  // An event sent after it closes the window in which a sync event could come.
  ASSERT_EQ(api.call("POST", "/api/peers", peer_body("192.0.2.9", 64500)).status, 201);
  ASSERT_TRUE(ws.wait_for(
      "peer.created", [](const base::Json&) { return true; }, 10s));
  // The opening quote and the dot match any event name beginning with sync., whether it reports
  // success or failure.
  for (const auto& t : ws.texts()) EXPECT_EQ(t.find("\"sync."), std::string::npos) << t;
}

}  // namespace
}  // namespace cvbgp::api
