#include "support/manual_clock.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace cvbgp::test {

// Its pending wait sits in the clock's table under `key_`.
class ManualClock::Waiter final : public base::Timer {
 public:
  Waiter(ManualClock& clock, boost::asio::any_io_executor executor) : clock_(clock), executor_(std::move(executor)) {}
  ~Waiter() override {
    // Dropped without running, as an Asio timer's handler is with its
    // executor gone; destroyed outside the lock since it may own a timer.
    std::optional<Wait> dropped;
    std::lock_guard lock(clock_.mutex_);
    dropped = take_locked();
  }

  void start(TimePoint deadline, Handler handler) override {
    std::optional<Wait> replaced;
    bool due = false;
    {
      std::lock_guard lock(clock_.mutex_);
      replaced = take_locked();
      expiry_ = deadline;
      due = deadline <= clock_.now_;
      if (!due) {
        key_ = Key{deadline, ++clock_.armed_};
        clock_.waits_.emplace(*key_, Wait{executor_, std::move(handler), this});
      }
    }
    if (replaced) complete(std::move(*replaced), boost::asio::error::operation_aborted);
    if (due) complete(Wait{executor_, std::move(handler), this}, {});
  }

  void cancel() override {
    std::optional<Wait> cancelled;
    {
      std::lock_guard lock(clock_.mutex_);
      cancelled = take_locked();
      expiry_ = TimePoint::max();
    }
    if (cancelled) complete(std::move(*cancelled), boost::asio::error::operation_aborted);
  }

  TimePoint expiry() const override {
    std::lock_guard lock(clock_.mutex_);
    return expiry_;
  }

  // The clock took the pending wait to fire it.
  void taken_locked() { key_.reset(); }

 private:
  std::optional<Wait> take_locked() {
    if (!key_) return std::nullopt;
    auto node = clock_.waits_.extract(*key_);
    key_.reset();
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }

  ManualClock& clock_;
  const boost::asio::any_io_executor executor_;
  TimePoint expiry_ = TimePoint::max();
  std::optional<Key> key_;
};

ManualClock::~ManualClock() {
  // Destroyed after the lock is released: a handler may own a timer.
  std::map<Key, Wait> left;
  std::lock_guard lock(mutex_);
  for (auto& [key, wait] : waits_) wait.owner->taken_locked();
  left.swap(waits_);
}

base::Clock::TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

base::Time ManualClock::wall() const {
  std::lock_guard lock(mutex_);
  return wall_start_ + std::chrono::duration_cast<base::Time::duration>(now_ - kStart);
}

void ManualClock::set_wall(base::Time wall) {
  std::lock_guard lock(mutex_);
  wall_start_ = wall - std::chrono::duration_cast<base::Time::duration>(now_ - kStart);
}

std::unique_ptr<base::Timer> ManualClock::make_timer(boost::asio::any_io_executor executor) {
  return std::make_unique<Waiter>(*this, std::move(executor));
}

std::optional<base::Clock::TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (waits_.empty()) return std::nullopt;
  return waits_.begin()->first.first;
}

std::shared_ptr<std::promise<void>> ManualClock::complete(Wait wait, boost::system::error_code error) {
  auto done = std::make_shared<std::promise<void>>();
  boost::asio::post(wait.executor, [handler = std::move(wait.handler), error, done]() mutable {
    handler(error);
    done->set_value();
  });
  return done;
}

void ManualClock::advance(Duration by) {
  TimePoint target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    std::optional<Wait> due;
    {
      std::lock_guard lock(mutex_);
      auto first = waits_.begin();
      if (first == waits_.end() || first->first.first > target) {
        now_ = target;
        return;
      }
      now_ = std::max(now_, first->first.first);
      first->second.owner->taken_locked();
      due = std::move(first->second);
      waits_.erase(first);
    }
    // A handler may arm a wait that is due within this advance too, so the
    // next one is looked for only after it ran. A stopped executor never
    // runs it: give up on that one rather than hang the test.
    complete(std::move(*due), {})->get_future().wait_for(std::chrono::seconds(10));
  }
}

}  // namespace cvbgp::test
