// The entry point of every test executable. As gtest's own, except that a
// run in which cases were skipped and none passed or failed exits with
// CVBGP_TEST_SKIP_CODE, so a ctest entry that runs a whole suite shows as
// skipped only when nothing in it ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const auto& unit = *::testing::UnitTest::GetInstance();
  if (failed == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return CVBGP_TEST_SKIP_CODE;
  return failed;
}
