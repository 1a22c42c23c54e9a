// One run for a burst of pokes, on the manual clock.
#include "base/debouncer.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::base {
namespace {

class DebouncerOnManualClock : public ::testing::Test {
 protected:
  ~DebouncerOnManualClock() override {
    debouncer.reset();
    work.reset();
    io.stop();
    thread.join();
  }

  // A poke's wait is armed on the executor: wait for it before moving the clock.
  void poke_and_settle() {
    debouncer->poke();
    ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  }

  test::ManualClock clock;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::atomic<int> runs = 0;
  std::optional<Debouncer> debouncer{std::in_place, io.get_executor(), clock, 2s, [this] { ++runs; }};
};

TEST_F(DebouncerOnManualClock, ABurstRunsOnceAfterTheLastPokeRests) {
  poke_and_settle();
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    debouncer->poke();
  }
  EXPECT_EQ(runs, 0) << "each poke moves the run";
  clock.advance(1s);
  EXPECT_EQ(runs, 0);
  clock.advance(1s);
  EXPECT_TRUE(test::eventually([&] { return runs == 1; }));
  EXPECT_FALSE(clock.next_deadline()) << "nothing left waiting";

  clock.advance(10s);
  EXPECT_EQ(runs, 1) << "no poke, no run";
  poke_and_settle();
  clock.advance(2s);
  EXPECT_TRUE(test::eventually([&] { return runs == 2; }));
}

TEST_F(DebouncerOnManualClock, APokeDuringTheRunGivesOneMore) {
  std::atomic<bool> inside = false, release = false;
  debouncer.emplace(io.get_executor(), clock, 2s, [&] {
    ++runs;
    inside = true;
    while (!release) std::this_thread::yield();
  });
  poke_and_settle();
  std::thread advance([&] { clock.advance(2s); });
  ASSERT_TRUE(test::eventually([&] { return inside.load(); }));
  debouncer->poke();
  release = true;
  advance.join();
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  clock.advance(2s);
  EXPECT_TRUE(test::eventually([&] { return runs == 2; }));
}

TEST_F(DebouncerOnManualClock, AWaitUnderWayEndsWithTheDebouncer) {
  poke_and_settle();
  debouncer.reset();
  EXPECT_TRUE(test::eventually([&] { return !clock.next_deadline(); })) << "the wait was not cancelled";
  clock.advance(5s);
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace cvbgp::base
