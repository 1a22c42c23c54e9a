// Steady time, timers and the wall clock behind one seam, so that code with
// timers or expiry times can be driven by a test's manual clock instead of
// waiting. Clock::real() is std::chrono::steady_clock with Asio timers and
// the system clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

#include "base/time.hpp"

namespace cvbgp::base {

// One pending wait at a time, like an Asio timer: touched only on its
// executor; the handler runs there too.
class Timer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Handler = std::move_only_function<void(boost::system::error_code)>;

  virtual ~Timer() = default;

  // Arms the timer for `deadline`. `handler` gets no error once the deadline
  // is reached, or operation_aborted when the timer is cancelled or armed
  // again first. A handler already queued to run still gets no error: check
  // expiry() when a late fire matters.
  virtual void start(TimePoint deadline, Handler handler) = 0;
  // Completes the pending wait with operation_aborted; expiry() becomes max.
  virtual void cancel() = 0;
  // The deadline of the last start(), max() after cancel() or before any.
  virtual TimePoint expiry() const = 0;

  // start() for any Asio completion token (use_awaitable, a callback).
  template <typename Token>
  auto async_wait(TimePoint deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, deadline](auto handler) { start(deadline, std::move(handler)); }, token);
  }
};

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;
  // Wall-clock time, for what is stamped or compared with stored times.
  virtual Time wall() const = 0;
  // now() + `duration`, held at max() instead of overflowing.
  TimePoint after(Duration duration) const {
    auto at = now();
    return duration >= TimePoint::max() - at ? TimePoint::max() : at + duration;
  }
  // A timer whose handlers run on `executor`. The clock must outlive it.
  virtual std::unique_ptr<Timer> make_timer(boost::asio::any_io_executor executor) = 0;

  // The process's steady clock; lives for the whole program.
  static Clock& real();
};

}  // namespace cvbgp::base
