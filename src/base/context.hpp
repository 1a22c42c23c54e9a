// Cancellation and deadlines shared by every task.
//
// A Context is a cheap handle (copyable, thread-safe). Cancelling a parent
// cancels every child. Callbacks registered with on_cancel() run once, on the
// thread that cancels, and must not block. Dropping a registration whose
// callback is running on another thread waits for that callback to end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace cvbgp::base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using Callback = std::function<void()>;

  // The root of a tree: never cancelled unless by its own cancel().
  static Context background();

  // A child cancelled with this one or by its own cancel().
  Context with_cancel() const;
  // A child cancelled with this one or when `timeout` has passed (checked by
  // expired() and by the timers of the callers).
  Context with_timeout(Clock::duration timeout) const;
  Context with_deadline(Clock::time_point deadline) const;

  void cancel() const;
  bool cancelled() const;
  // Cancelled, or past its deadline.
  bool done() const;
  std::optional<Clock::time_point> deadline() const;
  // Time left before the deadline (nullopt without one; zero when past).
  std::optional<Clock::duration> remaining() const;

  // Registers a callback run when the context is cancelled (at once when it
  // already is). The returned handle unregisters on destruction.
  class Registration {
   public:
    Registration();
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Registration on_cancel(Callback callback) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace cvbgp::base
