#include "base/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cvbgp::base {
namespace {

TEST(SecretText, MasksSecretFieldsKeepsTheRest) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"({"address":"192.0.2.1","password":"md5-pw","asn":65001})",
       R"({"address":"192.0.2.1","password":"********","asn":65001})"},
      {R"({"Password" : "a\"b", "x": 1})", R"({"Password" : "********", "x": 1})"},
      {R"({"error":"bad","request":{"api_secret":"s","client_secret":"c","access_token":"t","key":42}})",
       R"({"error":"bad","request":{"api_secret":"********","client_secret":"********","access_token":"********","key":********}})"},
      {R"({"md5_password":"unterminated)", R"({"md5_password":"********")"},
      {"client_id=cv&client_secret=abc%20d&code=xyz", "client_id=cv&client_secret=********&code=xyz"},
      {"GET /x?token=abc HTTP/1.1", "GET /x?token=******** HTTP/1.1"},
      {"X-Edge-Secret: hunter2\r\nContent-Type: application/json\r\n",
       "X-Edge-Secret: ********\r\nContent-Type: application/json\r\n"},
      {"  authorization: Bearer abc\n", "  authorization: ********\n"},
      // Words that only look alike, and names without a value, stay.
      {R"({"keepalive":30,"keys":["a"],"password_policy":{"min":8}})",
       R"({"keepalive":30,"keys":["a"],"password_policy":{"min":8}})"},
      {"invalid password for user", "invalid password for user"},
      {"edge said: no", "edge said: no"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_fields(c.in), c.want) << c.in;
}

TEST(SecretText, LoggedAnswerMasksKnownSecretsAndCuts) {
  // An echo that carries the secret outside any named field.
  EXPECT_EQ(logged_answer("you sent hunter2 and md5 pw\"x", {"hunter2", "pw\"x", ""}),
            "you sent ******** and md5 ********");
  // As a JSON string would carry it.
  EXPECT_EQ(logged_answer(R"(["pw\"x"])", {"pw\"x"}), R"(["********"])");

  std::string long_body(2000, 'a');
  auto cut = logged_answer(long_body);
  EXPECT_EQ(cut, std::string(kLoggedAnswerLimit, 'a') + "... (2000 bytes)");
  // A secret past the cut is masked before cutting, a secret across it never shows half.
  std::string across = std::string(kLoggedAnswerLimit - 3, 'a') + "hunter2";
  EXPECT_EQ(logged_answer(across, {"hunter2"}).find("hun"), std::string::npos);
  // Never half a character before the note.
  std::string wide = std::string(kLoggedAnswerLimit - 1, 'a') + "ü" + std::string(10, 'b');
  EXPECT_EQ(logged_answer(wide), std::string(kLoggedAnswerLimit - 1, 'a') + "... (523 bytes)");
}

}  // namespace
}  // namespace cvbgp::base
