// Cases whose outcome is known, for suite_entries_test.py: how a run of some
// of them exits, and which ctest entries the suite listing gives.
#include <gtest/gtest.h>

TEST(Probe, Passes) {}
TEST(Probe, Skips) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Probe, Fails) { FAIL() << "failed on purpose"; }

class ProbeParam : public ::testing::TestWithParam<int> {};
TEST_P(ProbeParam, Skips) { GTEST_SKIP() << "skipped on purpose"; }
INSTANTIATE_TEST_SUITE_P(Few, ProbeParam, ::testing::Values(1, 2));
