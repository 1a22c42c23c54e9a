#include "base/clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace cvbgp::base {

namespace {

class SteadyTimer final : public Timer {
 public:
  explicit SteadyTimer(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void start(TimePoint deadline, Handler handler) override {
    timer_.expires_at(deadline);
    timer_.async_wait(std::move(handler));
  }
  void cancel() override { timer_.expires_at(TimePoint::max()); }
  TimePoint expiry() const override { return timer_.expiry(); }

 private:
  boost::asio::steady_timer timer_;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Time wall() const override { return base::now(); }
  std::unique_ptr<Timer> make_timer(boost::asio::any_io_executor executor) override {
    return std::make_unique<SteadyTimer>(std::move(executor));
  }
};

}  // namespace

Clock& Clock::real() {
  static SteadyClock clock;
  return clock;
}

}  // namespace cvbgp::base
