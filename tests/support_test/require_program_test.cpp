// CVBGP_REQUIRE_PROGRAM: a missing program skips the test, except under
// CI=true, where every peer program is installed on purpose and a missing
// one must fail the run instead of hiding its tests.
#include "support/require_program.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace cvbgp::test {
namespace {

struct RequireCase {
  const char* ci;  // nullptr: unset
  bool installed;
  std::optional<::testing::TestPartResult::Type> outcome;  // none: the test goes on
};

class RequireProgram : public ::testing::TestWithParam<RequireCase> {
 protected:
  void SetUp() override {
    if (const char* ci = std::getenv("CI")) saved_ = ci;
  }
  void TearDown() override {
    if (saved_) ::setenv("CI", saved_->c_str(), 1);
    else ::unsetenv("CI");
  }
  // Sets went_on only where the macro lets the test go on.
  static void require(bool installed, bool& went_on) {
    CVBGP_REQUIRE_PROGRAM(installed, "the-peer");
    went_on = true;
  }

  std::optional<std::string> saved_;
};

TEST_P(RequireProgram, SkipsOrFailsAsCiSays) {
  const auto& c = GetParam();
  if (c.ci) ::setenv("CI", c.ci, 1);
  else ::unsetenv("CI");
  ::testing::TestPartResultArray results;
  bool went_on = false;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    require(c.installed, went_on);
  }
  EXPECT_EQ(went_on, !c.outcome.has_value());
  if (!c.outcome) {
    EXPECT_EQ(results.size(), 0);
    return;
  }
  ASSERT_EQ(results.size(), 1);
  const auto& r = results.GetTestPartResult(0);
  EXPECT_EQ(r.type(), *c.outcome);
  EXPECT_EQ(std::string(r.message()), *c.outcome == ::testing::TestPartResult::kSkip
                                          ? "the-peer is not installed"
                                          : "Failed\nthe-peer is not installed, and CI=true");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequireProgram,
    ::testing::Values(RequireCase{nullptr, false, ::testing::TestPartResult::kSkip},
                      RequireCase{"", false, ::testing::TestPartResult::kSkip},
                      RequireCase{"false", false, ::testing::TestPartResult::kSkip},
                      RequireCase{"TRUE", false, ::testing::TestPartResult::kSkip},
                      RequireCase{"true", false, ::testing::TestPartResult::kFatalFailure},
                      RequireCase{"true", true, std::nullopt}, RequireCase{nullptr, true, std::nullopt}));

}  // namespace
}  // namespace cvbgp::test
