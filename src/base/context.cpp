#include "base/context.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace cvbgp::base {

struct Context::State {
  std::mutex mutex;
  std::condition_variable callback_done;
  std::atomic<bool> cancelled{false};
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, Callback> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t running = 0;  // the callback being run, 0 when none
  std::thread::id running_on;
  std::shared_ptr<State> parent;
  Registration parent_link;

  // One callback at a time, outside the lock, each destroyed before the next:
  // a registration dropped meanwhile waits for its own (see ~Registration).
  void cancel() {
    {
      std::lock_guard lock(mutex);
      if (cancelled.exchange(true)) return;
    }
    for (;;) {
      Callback cb;
      {
        std::lock_guard lock(mutex);
        if (callbacks.empty()) break;
        auto it = callbacks.begin();
        running = it->first;
        running_on = std::this_thread::get_id();
        cb = std::move(it->second);
        callbacks.erase(it);
      }
      cb();
      cb = nullptr;  // what it holds goes before its owner may go on
      {
        std::lock_guard lock(mutex);
        running = 0;
      }
      callback_done.notify_all();
    }
  }
};

struct Context::Registration::Impl {
  std::weak_ptr<State> state;
  std::uint64_t id = 0;
};

Context::Registration::Registration() = default;

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Registration dropped(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Like std::stop_callback: when the callback is running on another thread,
// waits for it to end, so that nothing it uses is freed under it.
Context::Registration::~Registration() {
  if (!impl_) return;
  if (auto state = impl_->state.lock()) {
    std::unique_lock lock(state->mutex);
    if (state->callbacks.erase(impl_->id) > 0) return;
    if (state->running == impl_->id && state->running_on != std::this_thread::get_id())
      state->callback_done.wait(lock, [&] { return state->running != impl_->id; });
  }
}

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::with_cancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = state_->deadline;
  std::weak_ptr<State> weak = child;
  child->parent_link = on_cancel([weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return Context(child);
}

Context Context::with_timeout(Clock::duration timeout) const { return with_deadline(Clock::now() + timeout); }

Context Context::with_deadline(Clock::time_point deadline) const {
  Context child = with_cancel();
  auto& d = child.state_->deadline;
  d = d ? std::min(*d, deadline) : deadline;
  return child;
}

void Context::cancel() const { state_->cancel(); }

bool Context::cancelled() const { return state_->cancelled.load(); }

bool Context::done() const {
  if (cancelled()) return true;
  return state_->deadline && Clock::now() >= *state_->deadline;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

std::optional<Context::Clock::duration> Context::remaining() const {
  if (!state_->deadline) return std::nullopt;
  auto left = *state_->deadline - Clock::now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

Context::Registration Context::on_cancel(Callback callback) const {
  Registration reg;
  {
    std::unique_lock lock(state_->mutex);
    if (!state_->cancelled) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      reg.impl_ = std::make_unique<Registration::Impl>(Registration::Impl{state_, id});
      return reg;
    }
  }
  callback();
  return reg;
}

}  // namespace cvbgp::base
