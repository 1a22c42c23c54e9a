// Work handed to a worker pool: results and exceptions come back to the
// awaiting coroutine on its own executor, and a handler that throws on the
// pool is answered 500 by the recovery middleware while the server goes on.
#include "http/blocking.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/worker_pool.hpp"
#include "http/middleware.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

struct NotAnException {
  int code = 7;
};

// Runs `body` as a coroutine on an io_context of its own thread and returns
// what it returned, or rethrows what escaped it.
template <typename T>
T run_on_io(boost::asio::io_context& io, boost::asio::awaitable<T> body) {
  auto done = boost::asio::co_spawn(io, std::move(body), boost::asio::use_future);
  std::thread t([&io] { io.run(); });
  struct Join {
    std::thread& t;
    ~Join() { t.join(); }
  } join{t};
  return done.get();
}

TEST(WorkerPoolRun, ValuesAndExceptionsReachTheCallerOnItsOwnExecutor) {
  base::WorkerPool pool(2);
  struct Case {
    std::string name;
    std::function<int()> job;
    std::string outcome;  // "value 42", "runtime_error: boom", "other"
  };
  const std::vector<Case> cases = {
      {"value", [] { return 42; }, "value 42"},
      {"std exception", []() -> int { throw std::runtime_error("boom"); }, "runtime_error: boom"},
      {"logic error", []() -> int { throw std::out_of_range("index 9"); }, "logic_error: index 9"},
      {"not an exception type", []() -> int { throw NotAnException{}; }, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto outcome = run_on_io(io, [&]() -> boost::asio::awaitable<std::string> {
      const auto home = std::this_thread::get_id();
      std::string out;
      try {
        int v = co_await pool.run(c.job);
        out = "value " + std::to_string(v);
      } catch (const std::runtime_error& e) {
        out = std::string("runtime_error: ") + e.what();
      } catch (const std::logic_error& e) {
        out = std::string("logic_error: ") + e.what();
      } catch (...) {
        out = "other";
      }
      // Resumed on the io_context's thread, whatever happened on the pool.
      if (std::this_thread::get_id() != home) out += " (resumed on another thread)";
      co_return out;
    }());
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(WorkerPoolRun, VoidJobsPassTheirExceptionOnToo) {
  base::WorkerPool pool(1);
  boost::asio::io_context io;
  std::atomic<bool> ran{false};
  auto outcome = run_on_io(io, [&]() -> boost::asio::awaitable<std::string> {
    co_await pool.run([&] { ran = true; });
    try {
      co_await pool.run([] { throw std::runtime_error("void job failed"); });
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_TRUE(ran);
  EXPECT_EQ(outcome, "void job failed");
}

TEST(WorkerPoolPost, AThrowingJobIsLoggedAndThePoolKeepsWorking) {
  test::LogCapture log;
  base::WorkerPool pool(1);
  pool.post([] { throw std::runtime_error("fire and forget failed"); });
  std::promise<void> after;
  pool.post([&] { after.set_value(); });
  ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
  auto failed = log.with_message("Background job failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("error", ""), "fire and forget failed");
}

TEST(OnPool, AHandlerThatThrowsOnThePoolAnswers500AndTheServerGoesOn) {
  test::LogCapture quiet{base::log::Level::info};
  base::WorkerPool pool(2);
  Router router;
  router.use(recovery());
  router.get("/throws", on_pool(pool, [](Request&) -> Response { throw std::runtime_error("handler failed"); }));
  router.get("/throws-other", on_pool(pool, [](Request&) -> Response { throw NotAnException{}; }));
  router.get("/fine", on_pool(pool, [](Request&) { return text(Status::ok, "fine"); }));
  test::RunningHttpServer server(router);

  for (const char* path : {"/throws", "/throws-other"}) {
    SCOPED_TRACE(path);
    test::HttpConnection c(server.port());
    auto a = c.request("GET", path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    EXPECT_TRUE(a->body.empty()) << a->body;
    // The same connection still serves.
    auto next = c.request("GET", "/fine");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "fine");
  }
  // A finished job may still hold the server's executor: end them all first.
  pool.join();
}

}  // namespace
}  // namespace cvbgp::http
