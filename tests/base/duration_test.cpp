#include "base/duration.hpp"

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"

namespace cvbgp::base {
namespace {

TEST(Duration, ParseTable) {
  struct Case {
    const char* in;
    std::optional<Duration> want;
  };
  const Case cases[] = {
      {"60s", 60s},       {"5m", 5min},          {"1h30m", 90min},  {"250ms", 250ms},   {"1.5s", 1500ms},
      {"-1m", -1min},     {"0", 0s},             {"100", 100ns},    {"2h45m30s", 2h + 45min + 30s},
      {"", std::nullopt}, {"5x", std::nullopt},  {"m", std::nullopt}, {"1h 30m", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.in);
    if (!c.want) {
      EXPECT_FALSE(d.has_value()) << c.in;
    } else {
      ASSERT_TRUE(d.has_value()) << c.in;
      EXPECT_EQ(*d, *c.want) << c.in;
    }
  }
}

TEST(Duration, FormatLikeTheConfigurationWritesIt) {
  EXPECT_EQ(format_duration(5min), "5m0s");
  EXPECT_EQ(format_duration(90min), "1h30m0s");
  EXPECT_EQ(format_duration(1500ms), "1.5s");
  EXPECT_EQ(format_duration(250ms), "250ms");
  EXPECT_EQ(format_duration(0s), "0s");
  EXPECT_EQ(format_duration(-1min), "-1m0s");
}

}  // namespace
}  // namespace cvbgp::base
