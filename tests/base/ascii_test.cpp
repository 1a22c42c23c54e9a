#include "base/ascii.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

TEST(Ascii, TrimsComparesAndUpperCases) {
  EXPECT_EQ(trim_space(" \t\r\nAS64496 \n"), "AS64496");
  EXPECT_EQ(trim_space("   "), "");
  EXPECT_EQ(trim_space("a b"), "a b");
  EXPECT_TRUE(iequals("maxLength", "MAXLENGTH"));
  EXPECT_FALSE(iequals("roas", "roa"));
  EXPECT_FALSE(iequals("asn", "asm"));
  EXPECT_EQ(to_upper("as-Example:1"), "AS-EXAMPLE:1");
}

}  // namespace
}  // namespace cvbgp::base
