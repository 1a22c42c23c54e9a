// The webhook's events against a recording BGP server: what each type
// changes, what it logs, and which start a full sync.
#include "tavrin/webhook_handler.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
#include "support/fake_syncer.hpp"
#include "support/log_capture.hpp"
#include "tavrin/recording_operator.hpp"
#include "tavrin/webhook_signature.hpp"

namespace cvbgp::tavrin {
namespace {

using Json = nlohmann::json;
using Calls = std::vector<std::string>;

// Signs a JSON body with the fixture's key, wraps it in a POST request and hands it straight to
// the handler, with no HTTP server between. Peer events are checked through the ordered call list
// of the recording operator, sync events through the counters of the fake syncer. Syncs run on the
// worker pool, so a test waits with eventually() or settle() before it relies on their count. The
// log capture is the third witness: an event that fails is still answered with 200 and shows up
// there.
class WebhookHandlerTest : public testing::Test {
 protected:
  // Without a signature the body is signed correctly. A given one is sent as it is, even an empty
  // one, which is why the parameter is an optional and not a plain string.
  http::Response post(const std::string& body, std::optional<std::string> signature = std::nullopt) {
    http::Message m{http::Verb::post, "/webhook/tavrin", 11};
    m.set(std::string(kSignatureHeader), signature ? *signature : sign(kKey, body));
    auto req = http::Request::from_message(std::move(m));
    // ASSERT_TRUE would not compile here, because it returns without a value from a function that
    // has a result.
    EXPECT_TRUE(req);
    req->set_body(body);
    return handler->handle(*req);
  }
  http::Response event(std::string type, Json data) {
    return post(Json{{"type", std::move(type)}, {"timestamp", "2026-12-15T07:35:12Z"}, {"data", std::move(data)}}
                    .dump());
  }
  // Lets every sync that was started finish.
  void settle() { pool.join(); }

  static constexpr const char* kKey = "hook-key";
  test::LogCapture logs;
  std::shared_ptr<test::RecordingOperator> bgp = std::make_shared<test::RecordingOperator>();
  std::shared_ptr<test::FakeSyncer> syncer = std::make_shared<test::FakeSyncer>();
  base::Context root = base::Context::background();
  base::WorkerPool pool{2};
  // Declared last because it is built from the members above. Destruction runs in reverse, so the
  // fixture lets go of the handler first, then the pool ends, and the syncer, operator and log
  // capture outlive both.
  std::shared_ptr<WebhookHandler> handler = std::make_shared<WebhookHandler>(bgp, syncer, kKey, root, pool);
};

// The first three rows keep one good body and vary the signature; the last three are signed
// correctly and vary the body. A 400 therefore means that the signature check was passed.
TEST_F(WebhookHandlerTest, AnswersBySignatureAndPayload) {
  const std::string ok = R"({"type":"something.else","data":{}})";
  struct Case {
    std::string body;
    std::optional<std::string> signature;  // none: the right one
    int status;
    Json answer;
  };
  const Case cases[] = {
      {ok, std::nullopt, 200, {{"status", "ok"}}},
      {ok, sign(kKey, ok + " "), 401, {{"error", "invalid signature"}}},
      {ok, "", 401, {{"error", "invalid signature"}}},
      {"not json", std::nullopt, 400, {{"error", "invalid event payload"}}},
      {"[1,2]", std::nullopt, 400, {{"error", "invalid event payload"}}},
      {R"({"type": 5})", std::nullopt, 400, {{"error", "invalid event payload"}}},
  };
  for (const auto& c : cases) {
    auto r = post(c.body, c.signature);
    EXPECT_EQ(r.code(), c.status) << c.body;
    EXPECT_EQ(Json::parse(r.body), c.answer) << c.body;
  }
  EXPECT_EQ(logs.with_message("Unknown webhook event type").at(0)["type"], "something.else");
  // One line for six posts: a request refused for its signature or its payload is not logged as
  // received.
  EXPECT_EQ(logs.with_message("Webhook event received").size(), 1u);

  // Signing and checking use the same key here and the body is still refused, since a handler
  // without a configured key accepts nothing.
  WebhookHandler keyless(bgp, syncer, "", root, pool);
  EXPECT_FALSE(keyless.verify_signature(ok, sign("", ok)));
}

// Takes one peer from creation through a toggle to deletion, clearing the recorded calls between
// steps so that each list belongs to one event. The lists are compared whole, so the order counts:
// the neighbor comes first and its import policy last.
TEST_F(WebhookHandlerTest, PeerEventsChangeTheBGPServerDirectly) {
  Json customer{{"id", "c1"},         {"peer_asn", 64500},      {"peer_type", "customer"},
                {"neighbor_ip", "192.0.2.1"}, {"is_enabled", true}, {"password", "pw-secret"},
                {"prefixes", Json::array({{{"id", "x"}, {"prefix", "198.51.100.0/24"}, {"is_authorized", true}}})}};
  EXPECT_EQ(event("peer.created", customer).code(), 200);
  EXPECT_EQ(bgp->calls(), (Calls{"add_neighbor 192.0.2.1", "set_prefixes c1 1", "add_prefix_filter c1 1",
                                 "assign_import_policy 192.0.2.1 c1"}));
  EXPECT_EQ(bgp->neighbors().at("192.0.2.1").password, "pw-secret");
  auto upserted = logs.with_message("Peer upserted via webhook");
  ASSERT_EQ(upserted.size(), 1u);
  EXPECT_EQ(upserted[0]["peer"], "192.0.2.1");
  EXPECT_EQ(upserted[0]["asn"], 64500);

  bgp->clear_calls();
  EXPECT_EQ(event("peer.toggled", {{"neighbor_ip", "192.0.2.1"}, {"enabled", false}}).code(), 200);
  // The toggle event carries just an address and a flag. The other settings have to come from the
  // stored neighbor, and the password check below shows that they survive the update.
  EXPECT_EQ(bgp->calls(), (Calls{"update_neighbor 192.0.2.1 disabled"}));
  EXPECT_FALSE(bgp->neighbors().at("192.0.2.1").is_enabled);
  EXPECT_EQ(bgp->neighbors().at("192.0.2.1").password, "pw-secret");

  bgp->clear_calls();
  EXPECT_EQ(event("peer.deleted", {{"neighbor_ip", "192.0.2.1"}, {"id", "c1"}}).code(), 200);
  EXPECT_EQ(bgp->calls(), (Calls{"remove_neighbor 192.0.2.1", "remove_prefix_filter c1"}));
  EXPECT_EQ(logs.with_message("Peer deleted via webhook").size(), 1u);
  EXPECT_EQ(syncer->started(), 0);
  // The password came in with the first event and stays with the neighbor, so each captured line
  // is searched for it, whatever its message.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;
}

// Two kinds of rows are mixed: data with a missing or wrongly typed field, such as a peer_asn
// given as text, and readable data whose action fails. The sender sees the same answer for both.
TEST_F(WebhookHandlerTest, UndecodableOrFailingPeerEventsAreLoggedAndAcknowledged) {
  struct Case {
    std::string type;
    Json data;
    std::string logged;
  };
  const Case cases[] = {
      {"peer.updated", {{"neighbor_ip", "192.0.2.1"}, {"peer_asn", "64500"}}, "Failed to parse peer webhook data"},
      {"peer.created", "a text", "Failed to parse peer webhook data"},
      {"peer.created", {{"neighbor_ip", "192.0.2.66"}}, "Failed to add/update peer from webhook"},
      {"peer.deleted", {{"neighbor_ip", 7}}, "Failed to parse peer delete webhook data"},
      {"peer.deleted", {{"neighbor_ip", "192.0.2.77"}, {"id", "x"}}, "Failed to remove peer from webhook"},
      {"peer.toggled", {{"enabled", "no"}}, "Failed to parse peer toggle webhook data"},
      {"peer.toggled", {{"neighbor_ip", "192.0.2.99"}, {"enabled", true}}, "Peer not found for toggle"},
      {"prefix.added", {{"peer_id", 1}}, "Failed to parse prefix add webhook data"},
  };
  bgp->fail("add_neighbor 192.0.2.66");
  for (const auto& c : cases) {
    // Rows share messages (the first two log the same one), so growth by one is checked, not a
    // total.
    const auto before = logs.with_message(c.logged).size();
    auto r = event(c.type, c.data);
    EXPECT_EQ(r.code(), 200) << c.type;
    EXPECT_EQ(Json::parse(r.body), Json({{"status", "ok"}}));
    EXPECT_EQ(logs.with_message(c.logged).size(), before + 1) << c.logged;
  }
  EXPECT_EQ(logs.with_message("Peer not found for toggle").at(0)["peer"], "192.0.2.99");
  // A delete whose removal failed leaves the filter alone.
  EXPECT_EQ(std::ranges::count(bgp->calls(), std::string("remove_prefix_filter x")), 0);
  // Syncs start on the pool, so a count of zero means something only once the pool has finished.
  settle();
  EXPECT_EQ(syncer->started(), 0);
}

// The syncer is made to fail so that each run leaves a log line, and the wording tells which event
// type started it. The last two rows carry a plain string and null: those events need no readable
// data.
TEST_F(WebhookHandlerTest, PrefixAndSyncEventsStartOneFullSyncUnderTheRootContext) {
  struct Case {
    std::string type;
    Json data;
    std::string failure;
  };
  const Case cases[] = {
      {"prefix.added", {{"peer_id", "c1"}, {"prefix", {{"prefix", "198.51.100.0/24"}}}}, "Prefix-triggered sync failed"},
      {"prefix.removed", "anything", "Prefix removal sync failed"},
      {"sync.requested", nullptr, "Webhook-triggered sync failed"},
  };
  syncer->fail_with("API error 500: boom");
  int expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(event(c.type, c.data).code(), 200) << c.type;
    ++expected;
    // Waits for this run's failure before sending the next event. Events that arrive during a run
    // are merged, as the next test shows, and started() could then lag behind the expected count.
    ASSERT_TRUE(test::eventually([&] { return logs.with_message(c.failure).size() == 1; })) << c.type;
    EXPECT_EQ(logs.with_message(c.failure)[0]["error"], "API error 500: boom");
    EXPECT_EQ(syncer->started(), expected);
  }
  EXPECT_FALSE(syncer->context_ended());
}

// Five requests make two runs: one that is held, and a single follow-up that stands for the
// requests which came in meanwhile.
TEST_F(WebhookHandlerTest, SyncRequestsWhileOneRunsStartOneMoreAfterIt) {
  syncer->hold();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(event("sync.requested", nullptr).code(), 200);
  ASSERT_TRUE(test::eventually([&] { return syncer->started() == 1; }));
  syncer->release();
  ASSERT_TRUE(test::eventually([&] { return syncer->finished() == 2; }));
  settle();
  EXPECT_EQ(syncer->started(), 2);
  // The pool has two workers, so a second run could have started beside the first; nothing but the
  // handler's own merging prevents it.
  EXPECT_FALSE(syncer->overlapped());
}

}  // namespace
}  // namespace cvbgp::tavrin
