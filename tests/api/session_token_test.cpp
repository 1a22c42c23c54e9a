/*
 * Pins the text of a session token and the messages with which validation turns tokens down.
 * create_session_token joins the id, user name, role and expiry with bars, then adds a dot and a
 * signature over that payload. validate_session_token takes the key, the token and the current
 * time as arguments, so expiry is tested without waiting, and returns either the user or an error.
 */
#include "api/auth/session_token.hpp"

#include <string>

#include <gtest/gtest.h>

#include "crypto/digest.hpp"

namespace cvbgp::api {
namespace {

constexpr std::int64_t kExpiry = 1'800'000'000;

TEST(SessionToken, Format) {
  auto token = create_session_token("key", {"cv_7", "ann", "admin"}, kExpiry);
  // The signature is hex and holds no dot, so the last dot is the separator even when the user
  // name has dots of its own, as j.doe does below.
  auto dot = token.rfind('.');
  ASSERT_NE(dot, std::string::npos);
  EXPECT_EQ(token.substr(0, dot), "cv_7|ann|admin|1800000000");
  EXPECT_EQ(token.substr(dot + 1).size(), 64u);
  EXPECT_EQ(token.substr(dot + 1).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SessionToken, Validation) {
  const std::string key = "cv-bgp-session:secret";
  const std::string good = create_session_token(key, {"cv_1", "ann", "admin"}, kExpiry);
  // Takes the signature of another payload, x|y|z|0 under the same key, so it has the right length
  // and alphabet but does not fit the payload it is put on.
  auto resign = [&](const std::string& payload) {
    auto t = create_session_token(key, {"x", "y", "z"}, 0);
    return payload + t.substr(t.rfind('.'));  // wrong signature on purpose
  };
  // Correctly signed, yet the bar in the name makes five fields of four, so the refusal comes from
  // the payload and not from the signature.
  std::string sig_of_payload_with_bar = create_session_token(key, {"cv_1", "a|b", "admin"}, kExpiry);
  struct Case {
    std::string name;
    std::string key;
    std::string token;
    std::int64_t now;
    std::string error;  // empty: valid
    std::string username;
  } cases[] = {
      {"expiry equal to now passes", key, good, kExpiry, "", "ann"},
      {"one second later is expired", key, good, kExpiry + 1, "session expired", ""},
      {"dot in the user name", key, create_session_token(key, {"cv_2", "j.doe", "admin"}, kExpiry), kExpiry, "",
       "j.doe"},
      {"empty user name", key, create_session_token(key, {"cv_3", "", "admin"}, kExpiry), kExpiry, "", ""},
      {"changed key", "cv-bgp-session:other", good, kExpiry, "invalid signature", ""},
      {"no dot", key, "cv_1|ann|admin|1800000000", kExpiry, "invalid token format", ""},
      {"tampered payload", key, resign("cv_1|ann|admin|1900000000"), kExpiry, "invalid signature", ""},
      {"short signature", key, good.substr(0, good.size() - 1), kExpiry, "invalid signature", ""},
      {"upper-case signature", key,
       good.substr(0, good.rfind('.') + 1) + [&] {
         std::string s = good.substr(good.rfind('.') + 1);
         for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }(),
       kExpiry, "invalid signature", ""},
      {"bar in the user name", key, sig_of_payload_with_bar, kExpiry, "invalid payload", ""},
  };
  for (const auto& c : cases) {
    auto user = validate_session_token(c.key, c.token, c.now);
    if (c.error.empty()) {
      ASSERT_TRUE(user) << c.name << ": " << user.error().message();
      EXPECT_EQ(user->username, c.username) << c.name;
      EXPECT_EQ(user->role, "admin") << c.name;
    } else {
      ASSERT_FALSE(user) << c.name;
      EXPECT_EQ(user.error().message(), c.error) << c.name;
    }
  }
}

// The payload is signed by hand because create_session_token takes a numeric expiry. Read as 0,
// the expiry still passes at time 0, where the two are equal, and is over at time 1.
TEST(SessionToken, ExpiryThatIsNoNumberReadsAsZero) {
  const std::string payload = "cv_1|ann|admin|soon";
  const std::string token = payload + "." + crypto::hmac_sha256_hex("k", payload);
  auto at_zero = validate_session_token("k", token, 0);
  EXPECT_TRUE(at_zero);
  auto later = validate_session_token("k", token, 1);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "session expired");
}

}  // namespace
}  // namespace cvbgp::api
