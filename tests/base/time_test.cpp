#include "base/time.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

TEST(Rfc3339, ZeroTimeMeansNever) {
  EXPECT_EQ(format_rfc3339(zero_time()), "0001-01-01T00:00:00Z");
  auto t = parse_rfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(t);
  EXPECT_TRUE(is_zero(*t));
}

TEST(Rfc3339, RoundTripTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-12-15T07:35:12Z", "2026-12-15T07:35:12Z"},
      {"2026-12-15T07:35:12.500000000Z", "2026-12-15T07:35:12.5Z"},
      {"2026-12-15T07:35:12.123456789Z", "2026-12-15T07:35:12.123456789Z"},
      {"2026-12-15T08:35:12+01:00", "2026-12-15T07:35:12Z"},
      {"2026-12-14T23:35:12-08:00", "2026-12-15T07:35:12Z"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_rfc3339(*t), c.out);
  }
  for (const char* bad : {"2026-12-15", "2026-12-15T07:35:12", "2026-13-15T07:35:12Z", "2026-12-15T07:35:12.Z",
                          "2026-12-15T07:35:12Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace cvbgp::base
