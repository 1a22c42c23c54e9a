#include "crypto/digest.hpp"

#include <string>

#include <gtest/gtest.h>

#include "crypto/random.hpp"

namespace cvbgp::crypto {
namespace {

// Published vectors: FIPS 180-2 for SHA-256, RFC 4231 cases 1 and 2 for HMAC.
TEST(Digest, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hmac_sha256_hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Digest, EmptyKeyIsAKey) {
  EXPECT_EQ(hmac_sha256_hex("", ""), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Digest, ConstantTimeEqual) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {{"", "", true}, {"abc", "abc", true}, {"abc", "abd", false},
               {"abc", "ab", false}, {"", "a", false}, {std::string("a\0b", 3), std::string("a\0c", 3), false}};
  for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(Digest, Sha256InPiecesMatchesTheWhole) {
  const std::string data = std::string(100000, 'x') + "tail";
  const std::size_t splits[] = {1, 7, 64, 4096, data.size()};
  for (std::size_t step : splits) {
    Sha256 d;
    for (std::size_t at = 0; at < data.size(); at += step) d.update(std::string_view(data).substr(at, step));
    EXPECT_EQ(d.final_hex(), sha256_hex(data)) << "pieces of " << step;
    // The digest starts afresh after its result.
    d.update("abc");
    EXPECT_EQ(d.final_hex(), sha256_hex("abc"));
  }
  EXPECT_EQ(Sha256().final_hex(), sha256_hex(""));
}

TEST(Random, LengthsAndVariety) {
  EXPECT_EQ(random_bytes(32).size(), 32u);
  auto a = random_hex(16), b = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace cvbgp::crypto
