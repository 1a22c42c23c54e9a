#include "crypto/base64url.hpp"

#include <string>

#include <gtest/gtest.h>

namespace cvbgp::crypto {
namespace {

// RFC 4648 section 10 without the padding, and the two URL-safe digits.
TEST(Base64Url, KnownVectorsUnpadded) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},           {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
               {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"}};
  for (const auto& c : cases) EXPECT_EQ(base64url_unpadded(c.in), c.out) << c.in;
  EXPECT_EQ(base64url_unpadded(std::string(32, '\0')).size(), 43u);
}

}  // namespace
}  // namespace cvbgp::crypto
