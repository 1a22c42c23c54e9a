// A job run once its requests have gone quiet: each poke() puts the run
// `quiet` after itself, so a burst of pokes gives one run, and a poke while
// the job runs gives one more run after it.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"

namespace cvbgp::base {

class Debouncer {
 public:
  // The waits are on `clock` (which must outlive the executor's work) and
  // the job runs on `executor`: hand blocking work to a pool.
  Debouncer(boost::asio::any_io_executor executor, Clock& clock, Clock::Duration quiet, std::function<void()> job);
  // A run not yet begun never begins.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Safe from any thread; does not block.
  void poke();

 private:
  struct State;
  // Sleeps until the last poke's time is up, then runs the job once.
  static boost::asio::awaitable<void> wait_then_run(std::shared_ptr<State> s);

  std::shared_ptr<State> state_;
};

}  // namespace cvbgp::base
