// An edge whose API is down when the central pushes its fabric record gets
// the record once it is back, from the central's retries alone: no rebuild
// and no speaker call in between. The edge is a stub on the case's loopback
// address, where nothing listens until it comes back; the retries wait on a
// manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "http/client.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_client.hpp"
#include "support/fake_speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::bgp {
namespace {

TEST(FabricPushRetry, AnEdgeDownDuringThePushGetsTheRecordWithinAMinuteOfComingBack) {
  const test::CaseLoopback loop{test::LoopbackNet::kBgpFabricPushRetry};
  const std::string host = loop.address(1);
  const std::uint16_t port = loop.port(0);
  const auto ctx = base::Context::background();
  test::ManualClock clock;
  test::LogCapture logs;
  auto fake = std::make_shared<test::FakeSpeaker>();
  auto pool = std::make_shared<base::WorkerPool>(2);
  Server server{ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, fake};
  server.set_fabric_push_transport(pool, std::make_shared<http::CurlClient>(), &clock);
  ASSERT_TRUE(server.add_edge(ctx, Edge{.id = "e1",
                                        .short_name = "ams1",
                                        .peer_ip = "192.0.2.1",
                                        .fabric_id = "f1",
                                        .api_url = fmt::format("http://{}:{}", host, port),
                                        .api_secret = "edge-secret"}));
  fake->clear_calls();
  server.rebuild_fabric_policies(ctx, {{"f1", Fabric{.id = "f1"}}});
  const auto speaker_calls = fake->calls();

  auto unreachable = [&] { return logs.with_message("Edge unreachable for fabric push").size(); };
  auto armed_in = [&](std::chrono::seconds wait) {
    return test::eventually([&] {
      auto next = clock.next_deadline();
      return next && *next - clock.now() == wait;
    });
  };
  // Down: every try is refused, the waits growing to a minute.
  std::size_t tries = 1;
  for (auto wait : {5s, 10s, 20s, 40s, 60s}) {
    ASSERT_TRUE(test::eventually([&] { return unreachable() == tries; })) << testing::PrintToString(logs.lines());
    ASSERT_TRUE(armed_in(wait)) << "after " << tries << " tries";
    if (wait == 60s) break;
    clock.advance(wait);
    ++tries;
  }

  // Back: the armed retry, at most a minute away, delivers the record.
  test::HttpStub edge(host, port);
  edge.on("POST", "/api/fabric-config", {.status = 200, .body = R"({"status":"applied"})"});
  clock.advance(60s);
  ASSERT_TRUE(test::eventually([&] { return edge.count("POST", "/api/fabric-config") == 1; }))
      << testing::PrintToString(logs.lines());
  const auto got = edge.requests().at(0);
  EXPECT_EQ(got.header("X-Edge-Secret"), "edge-secret");
  const auto body = base::Json::parse(got.body);
  EXPECT_EQ(body.value("fabric_id", ""), "f1");
  EXPECT_EQ(body["accept_communities"], (base::Json{fmt::format("65550:1:{}", edge_community_value("ams1"))}));
  ASSERT_TRUE(test::eventually([&] { return logs.with_message("Fabric config pushed to edge").size() == 1; }));

  EXPECT_EQ(fake->calls(), speaker_calls) << "no other change at the central";
  EXPECT_EQ(logs.with_message("Rebuilding fabric tagging policies").size(), 1u);
  clock.advance(10min);
  EXPECT_EQ(edge.count("POST", "/api/fabric-config"), 1u) << "answered: no further tries";
  pool->stop();
  pool->join();
}

// Holds the first timer a retry asks for until the test lets it go, so the
// pool thread is inside the retry, holding the pool, when the server goes.
class HeldClock final : public base::Clock {
 public:
  TimePoint now() const override { return inner_.now(); }
  base::Time wall() const override { return inner_.wall(); }
  std::unique_ptr<base::Timer> make_timer(boost::asio::any_io_executor executor) override {
    if (!asked_.exchange(true)) {
      entered_.set_value();
      released_.wait();
    }
    return inner_.make_timer(std::move(executor));
  }

  std::promise<void> entered_;
  std::shared_future<void> released_;

 private:
  test::ManualClock inner_;
  std::atomic<bool> asked_ = false;
};

TEST(FabricPushRetry, AServerDroppedWhileARetryIsArmedJoinsItsPoolFromOutside) {
  const auto ctx = base::Context::background();
  HeldClock clock;
  std::promise<void> release;
  clock.released_ = release.get_future().share();
  auto entered = clock.entered_.get_future();
  auto fake = std::make_shared<test::FakeSpeaker>();
  auto client = std::make_shared<test::FakeHttpClient>();
  client->set_fallback(base::fail("connection refused"));
  auto server = std::make_unique<Server>(ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, fake);
  // The server holds the only reference to its pool.
  server->set_fabric_push_transport(std::make_shared<base::WorkerPool>(1), client, &clock);
  ASSERT_TRUE(server->add_edge(ctx, Edge{.id = "e1",
                                         .short_name = "ams1",
                                         .peer_ip = "192.0.2.1",
                                         .fabric_id = "f1",
                                         .api_url = "http://192.0.2.1:8081"}));
  server->rebuild_fabric_policies(ctx, {{"f1", Fabric{.id = "f1"}}});
  entered.wait();

  auto dropped = std::async(std::launch::async, [&] { server.reset(); });
  // Let a server that does not join get all the way through first: the
  // retry would then drop the pool's last reference on the pool's thread.
  (void)dropped.wait_for(std::chrono::milliseconds(200));
  release.set_value();
  dropped.get();
  EXPECT_EQ(server, nullptr);
}

}  // namespace
}  // namespace cvbgp::bgp
