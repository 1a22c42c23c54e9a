// Timer loops bound to a Context: periodic jobs end when the context is cancelled.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"

namespace cvbgp::base {

// Waits `duration` of `clock` on the current coroutine's executor. Returns
// false when `ctx` was cancelled before the time was up.
boost::asio::awaitable<bool> sleep_for(Context ctx, std::chrono::steady_clock::duration duration,
                                       Clock& clock = Clock::real());

// The same wait for blocking code (a pool job, a worker thread): blocks the
// calling thread, which runs the timer's handler itself. Returns false when
// `ctx` was cancelled before the time was up.
bool block_for(const Context& ctx, std::chrono::steady_clock::duration duration, Clock& clock = Clock::real());

struct TickerOptions {
  std::chrono::steady_clock::duration interval{};
  std::chrono::steady_clock::duration first_delay{};  // wait before the first run
  bool run_at_once = false;                            // run once before the first wait
};

// Spawns a loop on `executor` that calls `job` every interval until `ctx` is
// cancelled, the waits on `clock`. `job` runs on the executor's thread: hand
// blocking work to a pool.
void run_every(boost::asio::any_io_executor executor, Context ctx, TickerOptions options,
               std::function<void()> job, Clock& clock = Clock::real());

}  // namespace cvbgp::base
