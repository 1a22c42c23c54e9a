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

// Space ends at the line's blanks for HTTP and Junos fields, and never
// reaches bytes past ASCII, whatever the locale says.
TEST(Ascii, SpacesAndBlanks) {
  for (char c : std::string_view(" \t\r\n\v\f")) EXPECT_TRUE(is_space(c)) << int(c);
  for (char c : std::string_view("a0-\x85\xa0")) EXPECT_FALSE(is_space(c)) << int(c);
  EXPECT_TRUE(is_blank(' '));
  EXPECT_TRUE(is_blank('\t'));
  EXPECT_FALSE(is_blank('\n'));
  EXPECT_FALSE(is_blank('\r'));
  EXPECT_EQ(trim_blank(" \t sid=abc \t"), "sid=abc");
  EXPECT_EQ(trim_blank("\r\nx\n"), "\r\nx\n");
  EXPECT_EQ(trim_blank(" \t "), "");
  EXPECT_EQ(to_lower("Established"), "established");
}

}  // namespace
}  // namespace cvbgp::base
