/*
 * Tests the growth, cap and reset of Backoff's delays. Jitter varies the values, so the tests
 * check bounds, and next moves on to the following step while current doesn't.
 */
#include "speaker/session/backoff.hpp"

#include <gtest/gtest.h>

namespace cvbgp::speaker::session {
namespace {

using ms = std::chrono::milliseconds;

TEST(Backoff, DoublesWithJitterUpToTheCapAndResets) {
  Backoff b(ms(1000), ms(8000));
  // Each delay lies in [3/4 of its nominal value, nominal].
  const long nominal[] = {1000, 2000, 4000, 8000, 8000, 8000};
  for (long n : nominal) {
    auto d = b.next().count();
    EXPECT_LE(d, n);
    EXPECT_GE(d, n - n / 4);
  }
  b.reset();
  EXPECT_LE(b.next().count(), 1000);
}

TEST(Backoff, CurrentLeavesTheNextDelayAsItIs) {
  Backoff b(ms(1000), ms(8000));
  for (int i = 0; i < 3; ++i) {
    auto d = b.current().count();
    EXPECT_LE(d, 1000);
    EXPECT_GE(d, 750);
  }
  // This still draws from the first step, then moves on to a nominal 2000, whose lower bound is
  // 2000 - 500 = 1500.
  EXPECT_LE(b.next().count(), 1000);
  EXPECT_GE(b.current().count(), 1500);
}

TEST(Backoff, CapBelowFirstDelayIsTheFirstDelay) {
  Backoff b(ms(500), ms(100));
  for (int i = 0; i < 5; ++i) EXPECT_LE(b.next().count(), 500);
}

}  // namespace
}  // namespace cvbgp::speaker::session
