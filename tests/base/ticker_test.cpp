// Timer loops and the manual clock they are tested on.
#include "base/ticker.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"
#include "support/running_io.hpp"

namespace cvbgp::base {
namespace {

TEST(TickerOnManualClock, RunsAtItsTimes) {
  struct Case {
    TickerOptions options;
    std::vector<std::chrono::seconds> runs;  // within the first 30 s
  };
  const Case cases[] = {
      {{.interval = 10s}, {10s, 20s, 30s}},
      {{.interval = 10s, .first_delay = 3s}, {13s, 23s}},
      {{.interval = 10s, .run_at_once = true}, {0s, 10s, 20s, 30s}},
      {{.interval = 10s, .first_delay = 3s, .run_at_once = true}, {3s, 13s, 23s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first delay " << c.options.first_delay.count() << " at once "
                                      << c.options.run_at_once);
    test::ManualClock clock;
    auto ctx = Context::background().with_cancel();
    const auto start = clock.now();
    std::mutex m;
    std::vector<std::chrono::seconds> runs;
    {
      test::RunningIo running;
      run_every(running.io.get_executor(), ctx, c.options, [&] {
        std::lock_guard lock(m);
        runs.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
      }, clock);
      ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
      // One step: every wait due within it fires, in order, at its own time.
      clock.advance(30s);
      ctx.cancel();
      EXPECT_TRUE(test::eventually([&] { return !clock.next_deadline(); })) << "the loop did not end";
    }
    std::lock_guard lock(m);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(TickerOnManualClock, SleepForEndsEarlyWhenCancelled) {
  test::ManualClock clock;
  auto ctx = Context::background().with_cancel();
  std::atomic<int> result = -1;
  test::RunningIo running;
  boost::asio::co_spawn(running.io, [&]() -> boost::asio::awaitable<void> {
    result = co_await sleep_for(ctx, 1h, clock);
  }, boost::asio::detached);
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  ctx.cancel();
  EXPECT_TRUE(test::eventually([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
}

// The blocking wait ends when the clock reaches its time, or early when the
// context is cancelled; a cancelled context does not wait at all.
TEST(TickerOnManualClock, BlockForWaitsForTheClockOrTheCancel) {
  test::ManualClock clock;
  auto ctx = Context::background().with_cancel();
  std::atomic<int> result = -1;
  std::thread waiter([&] { result = block_for(ctx, 10s, clock); });
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  EXPECT_EQ(*clock.next_deadline(), clock.now() + 10s);
  clock.advance(10s - 1ms);
  EXPECT_EQ(result, -1);
  clock.advance(1ms);  // returns once the waiter's handler has run
  EXPECT_TRUE(test::eventually([&] { return result != -1; }));
  EXPECT_EQ(result, 1);
  waiter.join();

  result = -1;
  std::thread cancelled([&] { result = block_for(ctx, 1h, clock); });
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  ctx.cancel();
  EXPECT_TRUE(test::eventually([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
  cancelled.join();
  EXPECT_FALSE(clock.next_deadline());
  EXPECT_FALSE(block_for(ctx, 1h, clock));
}

TEST(ManualClock, ArmingAgainAbortsThePendingWait) {
  test::ManualClock clock;
  test::RunningIo running;
  auto timer = clock.make_timer(running.io.get_executor());
  std::mutex m;
  std::vector<std::string> seen;
  auto note = [&](std::string what) {
    return [&, what](boost::system::error_code ec) {
      std::lock_guard lock(m);
      seen.push_back(what + (ec ? " aborted" : " fired"));
    };
  };
  timer->start(clock.after(5s), note("first"));
  timer->start(clock.after(8s), note("second"));
  EXPECT_EQ(timer->expiry(), clock.now() + 8s);
  auto only_first_aborted = [&] {
    std::lock_guard lock(m);
    return seen == std::vector<std::string>{"first aborted"};
  };
  EXPECT_TRUE(test::eventually(only_first_aborted));
  clock.advance(7s);
  EXPECT_TRUE(only_first_aborted());
  clock.advance(1s);
  timer->start(clock.after(1s), note("third"));
  timer->cancel();
  EXPECT_EQ(timer->expiry(), Clock::TimePoint::max());
  clock.advance(1h);
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(m);
    return seen.size() == 3;
  }));
  std::lock_guard lock(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"first aborted", "second fired", "third aborted"}));
}

TEST(ManualClock, WallTimeMovesWithSteadyTime) {
  const auto start = *parse_rfc3339("2026-12-15T07:35:12Z");
  test::ManualClock clock(start);
  const auto steady = clock.now();
  clock.advance(90min);
  EXPECT_EQ(clock.wall(), start + 90min);
  EXPECT_EQ(clock.now(), steady + 90min);
  clock.set_wall(start);
  EXPECT_EQ(clock.wall(), start);
  EXPECT_EQ(clock.now(), steady + 90min);
}

TEST(ManualClock, WaitsFireInDeadlineOrderAcrossTimers) {
  test::ManualClock clock;
  test::RunningIo running;
  std::vector<std::unique_ptr<Timer>> timers;
  std::mutex m;
  std::vector<int> order;
  const int seconds[] = {30, 10, 20, 10};
  for (int i = 0; i < 4; ++i) {
    timers.push_back(clock.make_timer(running.io.get_executor()));
    timers.back()->start(clock.after(std::chrono::seconds(seconds[i])), [&, i](boost::system::error_code) {
      std::lock_guard lock(m);
      order.push_back(i);
    });
  }
  clock.advance(1min);
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));  // ties as armed
}

}  // namespace
}  // namespace cvbgp::base
