/*
 * Tests how the hub hands events to its clients, how events are encoded, and how the peer
 * broadcaster feeds the hub. Clients are built without a connection, so what the hub offers stays
 * in their queues and can be counted. The broadcaster test drives single ticks on the fixture's
 * io_context against a fake peer source.
 */
#include "api/hub/hub.hpp"

#include <atomic>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "api/hub/hub_peer_broadcaster.hpp"

namespace cvbgp::api {
namespace {

class HubTest : public ::testing::Test {
 protected:
  // Registers the client with the hub and returns a second owner, so a test can still inspect it
  // after the hub has dropped it.
  std::shared_ptr<WSClient> client(std::size_t capacity = WSClient::kQueueCapacity) {
    auto c = std::make_shared<WSClient>(io.get_executor(), nullptr, capacity);
    hub.add_client(c);
    return c;
  }
  // Declared before the hub so that it is destroyed after it: clients still held by the hub use
  // this context's executor.
  boost::asio::io_context io;
  WSHub hub;
};

// 256 events fill the default queue exactly. Event 257 finds it full, so the slow client is
// removed and closed, while the one with room for 1024 goes on receiving.
TEST_F(HubTest, FullQueueDropsOnlyThatClient) {
  auto slow = client();
  auto other = client(1024);
  for (int i = 0; i < 256; ++i) hub.broadcast(WSMessage::now("peer.updated", {{"ip", std::to_string(i)}}));
  EXPECT_EQ(slow->queued(), 256u);
  EXPECT_EQ(hub.client_count(), 2u);
  hub.broadcast(WSMessage::now("peer.updated", {{"ip", "256"}}));
  EXPECT_EQ(hub.client_count(), 1u);
  EXPECT_EQ(other->queued(), 257u);  // the other client got that broadcast too
  EXPECT_EQ(slow->offer(std::make_shared<const std::string>("x")), WSClient::Offer::closed);
  hub.broadcast(WSMessage::now("peer.updated", {{"ip", "257"}}));
  EXPECT_EQ(other->queued(), 258u);
}

TEST_F(HubTest, RemovalHappensOnce) {
  auto a = client();
  hub.remove_client(a);
  hub.remove_client(a);  // not registered any more: nothing
  EXPECT_EQ(hub.client_count(), 0u);
  EXPECT_EQ(a->offer(std::make_shared<const std::string>("x")), WSClient::Offer::closed);
  auto stranger = std::make_shared<WSClient>(io.get_executor(), nullptr);
  hub.remove_client(stranger);  // never registered: stays open
  EXPECT_EQ(stranger->offer(std::make_shared<const std::string>("x")), WSClient::Offer::queued);
}

// The two bytes are not valid UTF-8, so the event has no JSON form. It is dropped without costing
// the client its place: the next event arrives.
TEST_F(HubTest, EventsThatCannotBeEncodedAreDropped) {
  auto a = client();
  hub.broadcast(WSMessage::now("edge.updated", {{"name", std::string("\xff\xfe")}}));
  EXPECT_EQ(a->queued(), 0u);
  hub.broadcast(WSMessage::now("sync.complete"));
  EXPECT_EQ(a->queued(), 1u);
}

// Pins the wire form: key order, an explicit null for missing data, and the half second kept in
// the time.
TEST(WSMessage, Json) {
  auto t = base::parse_rfc3339("2026-12-15T07:35:12.5Z");
  ASSERT_TRUE(t);
  EXPECT_EQ((WSMessage{"sync.complete", nullptr, *t}.to_json().dump()),
            R"({"type":"sync.complete","data":null,"time":"2026-12-15T07:35:12.5Z"})");
  EXPECT_EQ((WSMessage{"edge.deleted", {{"id", "edge-a-1"}}, *t}.to_json().dump()),
            R"({"type":"edge.deleted","data":{"id":"edge-a-1"},"time":"2026-12-15T07:35:12.5Z"})");
}

// The match is exact and case-sensitive: of six entries two count as established, and the
// capitalised, active, empty and missing ones make four down. A null list gives zeros and stays
// null.
TEST(PeerStatusSummary, Counts) {
  auto peers = base::Json::parse(R"([{"status":"established"},{"status":"Established"},{"status":"active"},
                                     {"status":""},{},{"status":"established"}])");
  auto s = peer_status_summary(peers);
  EXPECT_EQ(s["total"], 6);
  EXPECT_EQ(s["established"], 2);
  EXPECT_EQ(s["down"], 4);
  EXPECT_EQ(s["peers"], peers);
  auto none = peer_status_summary(nullptr);
  EXPECT_EQ(none.dump(), R"({"peers":null,"total":0,"established":0,"down":0})");
}

class FakePeers : public PeerStatusSource {
 public:
  base::Result<base::Json> list_neighbors(const base::Context&) override {
    ++calls;
    if (failing) return base::fail("speaker down");
    return base::Json::parse(R"([{"address":"192.0.2.1","status":"established"},{"address":"192.0.2.2"}])");
  }
  // Atomic because the listing may run on a pool thread while the test reads the count on its own.
  std::atomic<int> calls{0};
  bool failing = false;
};

TEST_F(HubTest, PeerBroadcasterTicks) {
  base::WorkerPool pool(1);
  FakePeers peers;
  PeerBroadcaster broadcaster(hub, peers, pool);
  // Runs one tick to its end before returning. An io_context that has run out of work stays
  // stopped, so without restart() the second run() would return at once and the tick wouldn't
  // happen.
  auto tick = [&] {
    boost::asio::co_spawn(io, broadcaster.tick(base::Context::background()), boost::asio::detached);
    io.restart();
    io.run();
  };
  tick();
  EXPECT_EQ(peers.calls, 0);  // nobody connected: no listing at all

  auto a = client();
  tick();
  EXPECT_EQ(peers.calls, 1);
  EXPECT_EQ(a->queued(), 1u);

  peers.failing = true;
  tick();
  EXPECT_EQ(peers.calls, 2);
  EXPECT_EQ(a->queued(), 1u);  // a failed listing sends nothing
}

}  // namespace
}  // namespace cvbgp::api
