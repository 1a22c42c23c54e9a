#include "base/debouncer.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/context.hpp"
#include "base/ticker.hpp"

namespace cvbgp::base {

struct Debouncer::State {
  State(boost::asio::any_io_executor e, Clock& c, Clock::Duration q, std::function<void()> j)
      : executor(std::move(e)), clock(c), quiet(q), job(std::move(j)) {}

  boost::asio::any_io_executor executor;
  Clock& clock;
  Clock::Duration quiet;
  std::function<void()> job;
  Context alive = Context::background().with_cancel();  // cancelled by the destructor

  std::mutex mu;
  Clock::TimePoint due{};  // under mu
  bool waiting = false;    // under mu: a wait is under way and will run the job
};

boost::asio::awaitable<void> Debouncer::wait_then_run(std::shared_ptr<State> s) {
  for (;;) {
    Clock::Duration left{};
    {
      std::lock_guard lock(s->mu);
      left = s->due - s->clock.now();
      if (left <= Clock::Duration::zero()) {
        // From here a poke starts a wait of its own, so one during the run
        // gives one more run.
        s->waiting = false;
        break;
      }
    }
    if (!co_await sleep_for(s->alive, left, s->clock)) co_return;
  }
  if (!s->alive.cancelled()) s->job();
}

Debouncer::Debouncer(boost::asio::any_io_executor executor, Clock& clock, Clock::Duration quiet,
                     std::function<void()> job)
    : state_(std::make_shared<State>(std::move(executor), clock, quiet, std::move(job))) {}

Debouncer::~Debouncer() { state_->alive.cancel(); }

void Debouncer::poke() {
  std::lock_guard lock(state_->mu);
  if (state_->alive.cancelled()) return;
  state_->due = state_->clock.after(state_->quiet);
  if (state_->waiting) return;
  state_->waiting = true;
  boost::asio::co_spawn(state_->executor, wait_then_run(state_), boost::asio::detached);
}

}  // namespace cvbgp::base
