// check(): introspection on the authenticator's own pool, one request for
// concurrent checks of one key, and a bound on the keys waiting for an answer.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "api/auth/admin_key_authenticator.hpp"
#include "base/chrono_literals.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Holds every request until released, as a slow control plane does.
class GatedClient final : public http::HttpClient {
 public:
  base::Result<http::ClientResponse> send(const base::Context& ctx, const http::ClientRequest& request) override {
    std::unique_lock lock(mutex_);
    keys_.push_back(request.headers.empty() ? "" : request.headers.front().second);
    asked_.notify_all();
    // Cancellation sends no notification: look again now and then.
    while (!released_.wait_for(lock, 20ms, [&] { return open_ || ctx.cancelled(); })) {
    }
    return http::ClientResponse{.status = 200, .body = R"({"success":true,"data":{"valid":true,"name":"robot"}})"};
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  bool wait_asked(std::size_t n) {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, 10s, [&] { return keys_.size() >= n; });
  }
  std::vector<std::string> keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable asked_, released_;
  bool open_ = false;
  std::vector<std::string> keys_;
};

class AdminKeyCheckTest : public ::testing::Test {
 protected:
  std::unique_ptr<MachineAuthenticator> make(std::size_t max_pending) {
    MachineAuthenticator::Options o;
    o.endpoint = "https://cp.example";
    o.local_secret = "cvadm_shared";
    o.threads = 2;
    o.max_pending = max_pending;
    return std::make_unique<MachineAuthenticator>(o, client);
  }
  // Starts a check; its verdict lands in `out` once the io_context runs it.
  void start(MachineAuthenticator& auth, std::string key, std::optional<AdminKeyVerdict>& out) {
    boost::asio::co_spawn(
        io, [&auth, key, &out]() -> boost::asio::awaitable<void> { out = co_await auth.check(key); },
        boost::asio::detached);
  }
  void run_until(const std::vector<std::optional<AdminKeyVerdict>>& results) {
    for (int i = 0; i < 1000; ++i) {
      io.restart();  // a run that ran out of work leaves the context stopped
      io.run_for(10ms);
      bool all = true;
      for (const auto& r : results) all = all && r.has_value();
      if (all) return;
    }
  }

  test::LogCapture quiet{base::log::Level::error};
  std::shared_ptr<GatedClient> client = std::make_shared<GatedClient>();
  boost::asio::io_context io;
};

TEST_F(AdminKeyCheckTest, ConcurrentChecksOfOneKeyShareOneRequest) {
  auto auth = make(64);
  std::vector<std::optional<AdminKeyVerdict>> results(10);
  for (auto& r : results) start(*auth, "cvadm_same_key", r);
  io.poll();  // every check has joined or asked by now
  ASSERT_TRUE(client->wait_asked(1));
  client->release();
  run_until(results);
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->valid);
    EXPECT_EQ(r->name, "robot");
  }
  EXPECT_EQ(client->keys(), std::vector<std::string>{"cvadm_same_key"});
  // Now cached: no further request.
  std::vector<std::optional<AdminKeyVerdict>> again(1);
  start(*auth, "cvadm_same_key", again[0]);
  run_until(again);
  ASSERT_TRUE(again[0].has_value());
  EXPECT_TRUE(again[0]->valid);
  EXPECT_EQ(client->keys().size(), 1u);
}

TEST_F(AdminKeyCheckTest, KeysBeyondThePendingBoundAreRefusedWithoutAsking) {
  auto auth = make(3);
  std::vector<std::optional<AdminKeyVerdict>> results(6);
  for (std::size_t i = 0; i < results.size(); ++i) start(*auth, "cvadm_key" + std::to_string(i), results[i]);
  io.poll();
  // Three wait for the control plane; the others are answered at once.
  for (std::size_t i = 3; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    EXPECT_FALSE(results[i]->valid) << i;
  }
  // Answers without the network stay answered at once.
  std::vector<std::optional<AdminKeyVerdict>> quick(2);
  start(*auth, "cvadm_shared", quick[0]);
  start(*auth, "no-prefix", quick[1]);
  io.restart();
  io.poll();
  ASSERT_TRUE(quick[0].has_value() && quick[1].has_value());
  EXPECT_TRUE(quick[0]->valid);
  EXPECT_FALSE(quick[1]->valid);

  client->release();
  run_until(results);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    EXPECT_TRUE(results[i]->valid) << i;
  }
  EXPECT_EQ(client->keys().size(), 3u);
}

TEST_F(AdminKeyCheckTest, GoingAwayWithRequestsUnderWayEndsThem) {
  auto auth = make(8);
  std::vector<std::optional<AdminKeyVerdict>> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) start(*auth, "cvadm_gone" + std::to_string(i), results[i]);
  io.poll();
  ASSERT_TRUE(client->wait_asked(2));
  auth.reset();  // must not hang on the held requests
  SUCCEED();
}

TEST_F(AdminKeyCheckTest, StopAnswersEveryCheckBeforeTheCallersContextGoes) {
  // Checks resume on strands of a context that goes before the authenticator,
  // as the connections of a server stopped first do.
  auto callers = std::make_unique<boost::asio::io_context>();
  auto auth = make(8);
  std::vector<std::optional<AdminKeyVerdict>> results(3);
  for (std::size_t i = 0; i < results.size(); ++i) {
    boost::asio::co_spawn(
        boost::asio::make_strand(*callers),
        [&auth, &out = results[i], key = "cvadm_held" + std::to_string(i)]() -> boost::asio::awaitable<void> {
          out = co_await auth->check(key);
        },
        boost::asio::detached);
  }
  callers->poll();
  ASSERT_TRUE(client->wait_asked(2));  // two threads: the third key waits in the pool's queue
  auth->stop();
  // Every answer is in the context's queue already: it runs without waiting.
  callers->restart();
  callers->poll();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i].has_value()) << i;
  callers.reset();

  // Later checks are refused without asking.
  std::vector<std::optional<AdminKeyVerdict>> late(2);
  start(*auth, "cvadm_late", late[0]);
  start(*auth, "cvadm_shared", late[1]);
  run_until(late);
  ASSERT_TRUE(late[0].has_value() && late[1].has_value());
  EXPECT_FALSE(late[0]->valid);
  EXPECT_TRUE(late[1]->valid);  // the local secret needs no request
  EXPECT_EQ(client->keys().size(), 3u);
  auth->stop();  // again: nothing left to do
  auth.reset();
}

}  // namespace
}  // namespace cvbgp::api
