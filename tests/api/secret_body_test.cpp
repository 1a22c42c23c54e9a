/*
 * Checks that a secret in a malformed JSON body does not show up in the error text. Each body
 * fails in base::parse_json, and the error then passes through without_read_text, which must keep
 * the position and drop what was read. The second test feeds in a raw parser message, because the
 * messages of parse_json do not contain the secret to begin with.
 */
#include "api/secret_body.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"

namespace cvbgp::api {
namespace {

TEST(SecretBody, ParseErrorsKeepWhereButNotWhatWasRead) {
  struct Case {
    std::string body;
    std::string secret;
  } cases[] = {
      {R"({"password":"pw-cut-off)", "pw-cut-off"},
      {R"({"password":"pw-bad\q"})", "pw-bad"},
      {R"({"password":"it's-mine' "x"})", "it's-mine"},
      // The secret mimics the parser's own words.
      {R"({"api_secret":"quote'; expected x)", "quote'; expected x"},
  };
  // Each body breaks at or just after its secret, where a parser would quote it. For the bad
  // escape the search is for pw-bad, the part before the backslash.
  for (const auto& c : cases) {
    auto parsed = base::parse_json(c.body);
    ASSERT_FALSE(parsed) << c.body;
    // The parser's own message quotes the read text; parse_json never passes it on.
    EXPECT_EQ(parsed.error().message().find(c.secret), std::string::npos) << parsed.error().message();
    auto cut = without_read_text(parsed.error()).message();
    EXPECT_EQ(cut.find(c.secret), std::string::npos) << cut;
    EXPECT_EQ(cut.find("last read"), std::string::npos) << cut;
    EXPECT_TRUE(cut.starts_with("parsing JSON: ")) << cut;
    EXPECT_NE(cut.find("column"), std::string::npos) << cut;
  }
  // Other messages pass unchanged.
  EXPECT_EQ(without_read_text(base::Error("name: required")).message(), "name: required");
}

TEST(SecretBody, CutsARawParserMessage) {
  auto cut = without_read_text(base::Error(
      "parsing JSON: [json.exception.parse_error.101] parse error at line 1, column 24: syntax error while parsing "
      "value - invalid string: missing closing quote; last read: '\"pw-cut-off'"));
  EXPECT_EQ(cut.message().find("pw-cut-off"), std::string::npos) << cut.message();
  EXPECT_NE(cut.message().find("column 24"), std::string::npos) << cut.message();
}

}  // namespace
}  // namespace cvbgp::api
