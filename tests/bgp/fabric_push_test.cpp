// Pushes against local HTTP stubs standing in for edge APIs, and the retries
// of unanswered pushes against a scripted client on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "bgp/fabric_push.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_client.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::bgp {
namespace {

FabricPush push_to(const test::HttpStub& stub, std::string edge, std::string secret) {
  return {.edge = std::move(edge),
          .api_url = stub.url(),
          .api_secret = std::move(secret),
          .config = {.fabric_id = "f1", .accept_communities = {"65550:1:331"}, .wave_local_pref = 200}};
}

TEST(FabricPush, PostsTheRecordWithTheSecretHeader) {
  test::LogCapture logs;
  test::HttpStub stub;
  stub.on("POST", "/api/fabric-config", {.status = 200, .body = R"({"status":"ok"})"});
  http::CurlClient client;
  send_fabric_config(client, push_to(stub, "abc", "top-secret"));

  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "top-secret");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].body,
            R"({"fabric_id":"f1","accept_communities":["65550:1:331"],"is_standalone":false,"wave_local_pref":200})");
  auto ok = logs.with_message("Fabric config pushed to edge");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["edge"], "abc");
  EXPECT_EQ(ok[0]["standalone"], false);
  EXPECT_FALSE(logs.contains("top-secret"));
}

TEST(FabricPush, NoSecretNoHeaderAndTrailingSlashJoinsCleanly) {
  test::HttpStub stub;
  stub.on("POST", "/api/fabric-config", {.status = 204});
  http::CurlClient client;
  auto push = push_to(stub, "abc", "");
  push.api_url += "/";
  send_fabric_config(client, push);
  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/api/fabric-config");
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "");
}

TEST(FabricPush, FailuresAreLoggedByKind) {
  test::LogCapture logs;
  test::HttpStub rejecting;
  rejecting.on("POST", "/api/fabric-config", {.status = 401, .body = R"({"error":"unauthorized"})"});
  http::CurlClient client;
  send_fabric_config(client, push_to(rejecting, "lax", "wrong-secret"));
  auto rejected = logs.with_message("Edge rejected fabric config");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["status"], 401);
  EXPECT_EQ(rejected[0]["edge"], "lax");
  EXPECT_EQ(rejected[0]["level"], "error");

  // A port nobody listens on: the stub is gone once its scope ends.
  std::string dead_url;
  {
    test::HttpStub gone;
    dead_url = gone.url();
  }
  send_fabric_config(client, {.edge = "dead", .api_url = dead_url, .api_secret = "s"});
  auto unreachable = logs.with_message("Edge unreachable for fabric push");
  ASSERT_EQ(unreachable.size(), 1u);
  EXPECT_EQ(unreachable[0]["level"], "warn");

  for (const char* url : {"ftp://edge", "edge:8081", "http://", "http:///x", "http://edge /x"})
    send_fabric_config(client, {.edge = "bad", .api_url = url, .api_secret = "s"});
  EXPECT_EQ(logs.with_message("Failed to create fabric push request").size(), 5u);
  EXPECT_FALSE(logs.contains("wrong-secret"));
}

TEST(FabricPush, OneEdgeFailingLeavesTheOthersPushed) {
  test::LogCapture logs;
  test::HttpStub a, b;
  a.on("POST", "/api/fabric-config", {.status = 401});
  b.on("POST", "/api/fabric-config", {.status = 200});
  auto pool = std::make_shared<base::WorkerPool>(2);
  auto pusher = std::make_shared<FabricPusher>(pool, std::make_shared<http::CurlClient>());
  pusher->push({push_to(a, "a", "s"), push_to(b, "b", "s")});
  (void)test::eventually([&] { return !a.requests().empty() && !b.requests().empty(); }, 5s);
  EXPECT_EQ(a.count("POST", "/api/fabric-config"), 1u);
  EXPECT_EQ(b.count("POST", "/api/fabric-config"), 1u);
  pool->stop();
  pool->join();
  EXPECT_EQ(logs.with_message("Edge rejected fabric config").size(), 1u);
}

// Rebuilds in quick succession while the edge is slow to answer: the edge
// gets one record at a time, and the newest is the last it gets.
TEST(FabricPush, AnEdgeEndsWithTheNewestRecord) {
  test::HttpStub edge;
  std::atomic<int> in_flight{0}, most{0}, seen{0};
  edge.on("POST", "/api/fabric-config", [&](const test::HttpStub::Received&) {
    ++seen;
    most = std::max(most.load(), ++in_flight);
    std::this_thread::sleep_for(150ms);
    --in_flight;
    return test::HttpStub::Answer{.status = 200};
  });
  auto pool = std::make_shared<base::WorkerPool>(4);
  auto pusher = std::make_shared<FabricPusher>(pool, std::make_shared<http::CurlClient>());
  auto record = [&](std::string fabric) {
    auto push = push_to(edge, "e", "s");
    push.config.fabric_id = std::move(fabric);
    return push;
  };
  pusher->push({record("first")});
  (void)test::eventually([&] { return seen != 0; }, 2s);
  for (const char* fabric : {"second", "third", "fourth"}) pusher->push({record(fabric)});

  auto fabrics = [&] {
    std::vector<std::string> got;
    for (const auto& r : edge.requests()) got.push_back(base::Json::parse(r.body).value("fabric_id", ""));
    return got;
  };
  (void)test::eventually([&] { return !fabrics().empty() && fabrics().back() == "fourth"; }, 5s);
  std::this_thread::sleep_for(300ms);  // nothing older may follow
  EXPECT_EQ(fabrics(), (std::vector<std::string>{"first", "fourth"}));
  EXPECT_EQ(most.load(), 1);
  pool->stop();
  pool->join();
}

TEST(FabricRetry, WaitsDoubleFromFiveSecondsUpToAMinute) {
  std::vector<std::chrono::seconds> waits;
  std::chrono::steady_clock::duration wait{};
  for (int i = 0; i < 7; ++i) {
    wait = next_fabric_retry(wait);
    waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s, 60s}));
}

// A pusher to one scripted edge whose retries wait on a manual clock.
class FabricRetries : public testing::Test {
 protected:
  ~FabricRetries() override {
    pool->stop();
    pool->join();
  }

  static FabricPush record(std::string fabric) {
    return {.edge = "ams1",
            .api_url = "http://edge-ams1.example:8081",
            .api_secret = "s",
            .config = {.fabric_id = std::move(fabric), .accept_communities = {"65550:1:331"}}};
  }
  static base::Result<http::ClientResponse> refused() { return base::fail("Couldn't connect to server"); }
  // Waits until the client has been asked `n` times.
  bool asked(std::size_t n) const {
    return test::eventually([&] { return client->requests().size() >= n; });
  }
  // The earliest armed retry, as a wait from now, once there is one `wait` away.
  bool armed(std::chrono::seconds wait) const {
    return test::eventually([&] {
      auto next = clock.next_deadline();
      return next && *next - clock.now() == wait;
    });
  }
  std::vector<std::string> fabrics() const {
    std::vector<std::string> out;
    for (const auto& r : client->requests()) out.push_back(base::Json::parse(r.body).value("fabric_id", ""));
    return out;
  }

  test::ManualClock clock;  // outlives the pool whose timers wait on it
  test::LogCapture logs;
  std::shared_ptr<test::FakeHttpClient> client = std::make_shared<test::FakeHttpClient>();
  std::shared_ptr<base::WorkerPool> pool = std::make_shared<base::WorkerPool>(2);
  std::shared_ptr<FabricPusher> pusher = std::make_shared<FabricPusher>(pool, client, clock);
};

// Unanswered: 5, 10, 20, 40 s, then a minute apart; any HTTP answer, an
// error status too, ends the retries.
TEST_F(FabricRetries, AnUnansweredPushIsRetriedUntilTheEdgeAnswersAtAll) {
  for (int i = 0; i < 6; ++i) client->push(refused());
  client->push(http::ClientResponse{.status = 503});
  pusher->push({record("f1")});

  std::size_t sent = 1;
  for (auto wait : {5s, 10s, 20s, 40s, 60s, 60s}) {
    ASSERT_TRUE(asked(sent)) << sent;
    ASSERT_TRUE(armed(wait)) << "after " << sent << " tries";
    clock.advance(wait);
    ++sent;
  }
  ASSERT_TRUE(asked(7));
  ASSERT_TRUE(test::eventually([&] { return logs.with_message("Edge rejected fabric config").size() == 1; }));
  EXPECT_EQ(logs.with_message("Edge unreachable for fabric push").size(), 6u);
  EXPECT_FALSE(clock.next_deadline()) << "answered: no retry is armed";
  clock.advance(10min);
  EXPECT_EQ(fabrics(), std::vector<std::string>(7, "f1"));
}

// A newer record replaces the one waiting, goes at once and starts the
// waits again; the edge gets nothing older after it.
TEST_F(FabricRetries, ANewerRecordGoesAtOnceAndStartsTheWaitsAgain) {
  client->set_fallback(refused());
  pusher->push({record("f1")});
  ASSERT_TRUE(asked(1));
  ASSERT_TRUE(armed(5s));
  clock.advance(5s);
  ASSERT_TRUE(asked(2));
  ASSERT_TRUE(armed(10s));

  pusher->push({record("f2")});
  ASSERT_TRUE(asked(3)) << "sent without waiting for the armed retry";
  ASSERT_TRUE(armed(5s));
  client->set_fallback(http::ClientResponse{.status = 200});
  clock.advance(5s);
  ASSERT_TRUE(asked(4));
  clock.advance(10min);  // the older record's retry comes due and finds nothing to send
  EXPECT_EQ(fabrics(), (std::vector<std::string>{"f1", "f1", "f2", "f2"}));
}

// An edge that lost its API address (or was removed) is in no later round:
// its retry is dropped with the next round.
TEST_F(FabricRetries, ARoundWithoutTheAddressDropsItsRetry) {
  client->set_fallback(refused());
  pusher->push({record("f1")});
  ASSERT_TRUE(asked(1));
  ASSERT_TRUE(armed(5s));
  pusher->push({});
  clock.advance(10min);
  EXPECT_EQ(client->requests().size(), 1u);
}

}  // namespace
}  // namespace cvbgp::bgp
