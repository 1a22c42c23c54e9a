// Connect-retry back-off: doubles per failure up to a cap, with jitter so
// that peers restarted together don't retry in lock step.
#pragma once

#include <chrono>
#include <cstdint>

namespace cvbgp::speaker::session {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;
  Backoff(Duration first, Duration max) : first_(first), max_(max < first ? first : max), next_(first) {}

  // The delay to wait now; the one after is doubled.
  Duration next();
  // The delay to wait now, the one after left as it is: for the wait that
  // runs while a first attempt is under way, which is no failure yet.
  Duration current();
  void reset() { next_ = first_; }

 private:
  Duration jittered(Duration nominal);

  Duration first_, max_, next_;
  std::uint64_t seed_ = 0x9e3779b97f4a7c15ull;
};

}  // namespace cvbgp::speaker::session
