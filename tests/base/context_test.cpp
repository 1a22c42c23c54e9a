#include "base/context.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/ticker.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::base {
namespace {

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto root = Context::background();
  auto child = root.with_cancel();
  auto grandchild = child.with_timeout(1h);
  int calls = 0;
  auto reg = grandchild.on_cancel([&] { ++calls; });
  EXPECT_FALSE(grandchild.done());
  root.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_EQ(calls, 1);
  root.cancel();
  EXPECT_EQ(calls, 1);
  // Registering on a cancelled context runs at once.
  auto late = root.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedRegistrationIsNotCalled) {
  auto ctx = Context::background();
  int calls = 0;
  { auto reg = ctx.on_cancel([&] { ++calls; }); }
  ctx.cancel();
  EXPECT_EQ(calls, 0);
}

TEST(Context, DroppingARegistrationWaitsForItsRunningCallback) {
  auto ctx = Context::background().with_cancel();
  std::atomic<bool> started = false, finished = false;
  auto reg = ctx.on_cancel([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::thread canceller([&] { ctx.cancel(); });
  while (!started) std::this_thread::yield();
  reg = Context::Registration{};
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Context, ACallbackMayDropItsOwnRegistration) {
  auto ctx = Context::background();
  Context::Registration reg;
  bool ran = false;
  reg = ctx.on_cancel([&] {
    ran = true;
    reg = Context::Registration{};  // must not wait for itself
  });
  ctx.cancel();
  EXPECT_TRUE(ran);
}

TEST(Context, ChildCancelLeavesParent) {
  auto root = Context::background();
  auto child = root.with_cancel();
  child.cancel();
  EXPECT_FALSE(root.cancelled());
}

TEST(Context, DeadlinePassesAndKeepsTheEarlier) {
  auto root = Context::background();
  auto short_ctx = root.with_timeout(1ms);
  auto longer = short_ctx.with_timeout(1h);
  ASSERT_TRUE(test::eventually([&] { return short_ctx.done(); }));
  EXPECT_TRUE(short_ctx.done());
  EXPECT_TRUE(longer.done());
  EXPECT_EQ(*longer.remaining(), Context::Clock::duration::zero());
}

TEST(Ticker, LoopEndsWhenContextIsCancelled) {
  boost::asio::io_context io;
  auto ctx = Context::background();
  std::atomic<int> runs = 0;
  run_every(io.get_executor(), ctx, {.interval = 1ms, .run_at_once = true}, [&] {
    if (++runs == 3) ctx.cancel();
  });
  io.run();  // returns only once the loop has ended
  EXPECT_EQ(runs, 3);
}

// A loop's I/O context may end while the thread that cancelled it is still
// running the context's callbacks: nothing they hold may outlive it.
TEST(Ticker, CancellingThreadOutlastsTheLoopsIoContext) {
  auto ctx = Context::background().with_cancel();
  test::ManualClock clock;
  std::atomic<bool> io_gone = false;
  std::thread io_thread([&] {
    {
      boost::asio::io_context io;
      run_every(
          io.get_executor(), ctx, {.interval = 1h}, [] {}, clock);
      io.run();  // until the loop ends
    }
    io_gone = true;
    io_gone.notify_all();
  });
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));  // the loop is asleep
  // Runs after the loop's own callback, and holds the cancel until the I/O
  // context is gone.
  auto hold = ctx.on_cancel([&] { io_gone.wait(false); });
  ctx.cancel();
  io_thread.join();
}

}  // namespace
}  // namespace cvbgp::base
