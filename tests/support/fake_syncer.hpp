// A legacy syncer for tests of the manual sync: counts its runs, can hold
// them until released, fails with a given text, and notes whether two runs
// ever overlapped and whether a run's context ended under it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "tavrin/syncer.hpp"

namespace cvbgp::test {

class FakeSyncer : public tavrin::Syncer {
 public:
  // Runs after this fail with `message`; an empty one: they succeed.
  void fail_with(std::string message) {
    std::lock_guard lock(mu_);
    failure_ = std::move(message);
  }
  // The next run throws std::runtime_error(`what`) instead of answering.
  void throw_once(std::string what) {
    std::lock_guard lock(mu_);
    throw_ = std::move(what);
  }
  // Runs started after hold() wait until release() (or the syncer's context ends).
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  int started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  int finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }
  bool overlapped() const {
    std::lock_guard lock(mu_);
    return overlapped_;
  }
  // Whether some run saw its context end (the request's would, once answered).
  bool context_ended() const {
    std::lock_guard lock(mu_);
    return context_ended_;
  }

  base::Result<void> sync_all(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    ++started_;
    if (active_++ > 0) overlapped_ = true;
    while (held_ && !ctx.done()) cv_.wait_for(lock, std::chrono::milliseconds(10));
    if (ctx.done()) context_ended_ = true;
    --active_;
    ++finished_;
    if (!throw_.empty()) {
      auto what = std::exchange(throw_, std::string());
      throw std::runtime_error(what);
    }
    if (!failure_.empty()) return base::fail("{}", failure_);
    return {};
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string failure_;
  std::string throw_;
  bool held_ = false;
  int started_ = 0;
  int finished_ = 0;
  int active_ = 0;
  bool overlapped_ = false;
  bool context_ended_ = false;
};

}  // namespace cvbgp::test
