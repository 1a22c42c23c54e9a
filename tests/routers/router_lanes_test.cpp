// The per-router queue on one single-threaded executor: four lanes per
// router, waiters served in arrival order as lanes free, a waiter whose
// deadline passes leaves the queue, and other routers never wait.
#include "routers/router_lanes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace cvbgp::routers {
namespace {

struct LanesWorld {
  boost::asio::io_context io;
  RouterLanes lanes;
  std::vector<std::string> order;  // "a1" once a1 holds a lane, "-a7" when a7 gave up
  std::vector<RouterLanes::Held> held;

  void take(std::string router, int n, std::chrono::milliseconds wait = std::chrono::minutes(1)) {
    const auto deadline = RouterLanes::Clock::now() + wait;
    boost::asio::co_spawn(
        boost::asio::make_strand(io),
        [this, router, n, deadline]() -> boost::asio::awaitable<void> {
          auto h = co_await lanes.acquire(router, deadline);
          order.push_back((h ? "" : "-") + router + std::to_string(n));
          if (h) held.push_back(std::move(h));
        },
        boost::asio::detached);
  }
};

TEST(RouterLanes, FourAtATimePerRouterInArrivalOrder) {
  LanesWorld w;
  for (int n = 1; n <= 6; ++n) w.take("a", n);
  w.take("b", 1);
  w.io.poll();
  EXPECT_EQ(w.order, (std::vector<std::string>{"a1", "a2", "a3", "a4", "b1"}));
  EXPECT_EQ(w.lanes.busy("a"), 4u);
  EXPECT_EQ(w.lanes.waiting("a"), 2u);
  EXPECT_EQ(w.lanes.waiting("b"), 0u);

  // a1's lane passes to a5, the first in a's queue.
  w.held.erase(w.held.begin());
  w.io.restart();
  w.io.poll();
  ASSERT_EQ(w.order.size(), 6u);
  EXPECT_EQ(w.order.back(), "a5");
  EXPECT_EQ(w.lanes.busy("a"), 4u);
  EXPECT_EQ(w.lanes.waiting("a"), 1u);

  // A waiter whose deadline passes answers without a lane and leaves the queue.
  w.take("a", 7, std::chrono::milliseconds(50));
  w.io.restart();
  w.io.run_for(std::chrono::milliseconds(400));
  EXPECT_EQ(w.order.back(), "-a7");
  EXPECT_EQ(w.lanes.waiting("a"), 1u);

  // Every lane freed: a6 gets one, then nothing is left of a's queue.
  w.held.clear();
  w.io.restart();
  w.io.poll();
  EXPECT_EQ(w.order.back(), "a6");
  EXPECT_EQ(w.lanes.busy("a"), 1u);
  w.held.clear();
  EXPECT_EQ(w.lanes.busy("a"), 0u);
  EXPECT_EQ(w.lanes.waiting("a"), 0u);
}

}  // namespace
}  // namespace cvbgp::routers
