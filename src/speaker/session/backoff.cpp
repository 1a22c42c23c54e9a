#include "speaker/session/backoff.hpp"

#include <algorithm>

namespace cvbgp::speaker::session {

Backoff::Duration Backoff::next() {
  Duration now = next_;
  next_ = std::min(max_, next_ * 2);
  return jittered(now);
}

Backoff::Duration Backoff::current() { return jittered(next_); }

Backoff::Duration Backoff::jittered(Duration now) {
  // Up to a quarter less, never below the first delay's half.
  seed_ ^= seed_ << 13;
  seed_ ^= seed_ >> 7;
  seed_ ^= seed_ << 17;
  auto quarter = now.count() / 4;
  auto cut = quarter > 0 ? static_cast<Duration::rep>(seed_ % static_cast<std::uint64_t>(quarter + 1)) : 0;
  return std::max(Duration(first_.count() / 2), Duration(now.count() - cut));
}

}  // namespace cvbgp::speaker::session
