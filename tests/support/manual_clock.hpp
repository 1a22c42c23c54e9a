// A clock that stands still until the test moves it: advance() moves steady
// and wall time together, fires every wait that falls due, in deadline order,
// each on its timer's executor, and returns once their handlers have run.
// Call it from the test's thread, never from an executor whose handlers it
// waits for.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"

namespace cvbgp::test {

class ManualClock final : public base::Clock {
 public:
  // Wall time starts at `wall`.
  explicit ManualClock(base::Time wall = base::now()) : wall_start_(wall) {}
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint now() const override;
  base::Time wall() const override;
  std::unique_ptr<base::Timer> make_timer(boost::asio::any_io_executor executor) override;

  void advance(Duration by);
  // Steps wall time to `wall`, either way, as a system clock may be set;
  // steady time and the waits stay as they are.
  void set_wall(base::Time wall);
  // The earliest pending deadline, if any wait is pending.
  std::optional<TimePoint> next_deadline() const;

 private:
  class Waiter;
  struct Wait {
    boost::asio::any_io_executor executor;
    base::Timer::Handler handler;
    Waiter* owner = nullptr;
  };
  // Deadline, then arming order: waits due together fire as armed.
  using Key = std::pair<TimePoint, std::uint64_t>;

  // Queues `wait` to complete with `error` on its executor; the returned
  // flag is set once its handler has returned.
  static std::shared_ptr<std::promise<void>> complete(Wait wait, boost::system::error_code error);

  mutable std::mutex mutex_;
  // Starts well away from zero so that `now() - something` stays positive.
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(24));
  base::Time wall_start_;  // wall time at kStart
  TimePoint now_ = kStart;
  std::uint64_t armed_ = 0;
  std::map<Key, Wait> waits_;
};

}  // namespace cvbgp::test
