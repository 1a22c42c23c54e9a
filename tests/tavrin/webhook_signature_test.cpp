#include "tavrin/webhook_signature.hpp"

#include <cctype>

#include <gtest/gtest.h>

namespace cvbgp::tavrin {
namespace {

TEST(WebhookSignature, KnownHmacValue) {
  EXPECT_EQ(sign("key", "The quick brown fox jumps over the lazy dog"),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(WebhookSignature, UsableKeysTable) {
  struct Case {
    const char* key;
    bool usable;
  };
  const Case cases[] = {
      {"", false},
      {"${TAVRIN_API_KEY}", false},  // the loader leaves an unset reference as written
      {"${}", false},
      {"s3cret", true},
      {"${", true},                  // not a reference: taken literally
      {"x${TAVRIN_API_KEY}", true},
      {"${TAVRIN_API_KEY} ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(signing_key_usable(c.key), c.usable) << '"' << c.key << '"';
}

TEST(WebhookSignature, HeaderTable) {
  const std::string body = R"({"type":"sync.requested"})";
  const std::string good = sign("s3cret", body);
  std::string upper = good;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string flipped = good;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  struct Case {
    std::string key;
    std::string header;
    bool accepted;
  };
  const Case cases[] = {
      {"s3cret", good, true},
      {"s3cret", "", false},
      {"s3cret", upper, false},
      {"s3cret", "sha256=" + good, false},
      {"s3cret", good.substr(0, 63), false},
      {"s3cret", good + "0", false},
      {"s3cret", flipped, false},
      {"other", good, false},
      // A sender that signs with the empty key, or with the reference text
      // itself, is refused while the key is not configured.
      {"", sign("", body), false},
      {"${TAVRIN_API_KEY}", sign("${TAVRIN_API_KEY}", body), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verify_signature(c.key, body, c.header), c.accepted) << "key \"" << c.key << "\" header " << c.header;
  // The body is what is signed.
  EXPECT_FALSE(verify_signature("s3cret", body + " ", good));
}

}  // namespace
}  // namespace cvbgp::tavrin
