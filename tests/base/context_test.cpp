#include "base/context.hpp"

#include <atomic>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/ticker.hpp"

namespace cvbgp::base {
namespace {

using namespace std::chrono_literals;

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
  std::this_thread::sleep_for(5ms);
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

}  // namespace
}  // namespace cvbgp::base
