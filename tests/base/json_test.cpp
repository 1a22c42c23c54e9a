#include "base/json.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

struct Peer {
  std::string address;
  std::uint32_t asn = 0;
  bool enabled = false;
  std::vector<std::string> capabilities;
  std::optional<Time> since;
};

Result<void> decode_json(const Json& j, Peer& out) {
  return ObjectReader(j)
      .required("address", out.address)
      .field("asn", out.asn)
      .field("enabled", out.enabled)
      .field("capabilities", out.capabilities)
      .field("since", out.since)
      .finish();
}

TEST(JsonDecode, LenientKeysAndUnknownFields) {
  Peer p;
  auto r = decode_json_text(R"({"ADDRESS":"192.0.2.1","Asn":65001,"extra":{"x":1},"enabled":true,
                                "capabilities":["unicast"],"since":"2026-01-02T03:04:05Z"})",
                            p);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(p.address, "192.0.2.1");
  EXPECT_EQ(p.asn, 65001u);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.capabilities, std::vector<std::string>{"unicast"});
  ASSERT_TRUE(p.since);
  EXPECT_EQ(format_rfc3339(*p.since), "2026-01-02T03:04:05Z");
}

TEST(JsonDecode, ExactKeyWinsOverFoldedOne) {
  Peer p;
  ASSERT_TRUE(decode_json_text(R"({"Address":"a","address":"b"})", p));
  EXPECT_EQ(p.address, "b");
}

TEST(JsonDecode, FailuresTable) {
  struct Case {
    const char* body;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"address":"a","asn":"65001"})", "field \"asn\": cannot decode string as integer"},
      {R"({"address":"a","asn":-1})", "overflows"},
      {R"({"address":"a","asn":4294967296})", "overflows"},
      {R"({"address":"a","asn":1.5})", "cannot decode number as integer"},
      {R"({"address":"a","capabilities":"unicast"})", "cannot decode string as array"},
      {R"({"address":""})", "failed on the 'required' tag"},
      {R"({"asn":1})", "failed on the 'required' tag"},
      {R"([1,2])", "cannot decode array as object"},
      {R"({"address":)", "parsing JSON"},
      {R"({"address":"a","since":"yesterday"})", "not RFC 3339"},
  };
  for (const auto& c : cases) {
    Peer p;
    auto r = decode_json_text(c.body, p);
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << c.body << " -> " << r.error().message();
  }
}

// The parser quotes the token it stopped in; that can be the start of a secret,
// so an error names the place and the reason and nothing that was read.
TEST(JsonParse, ErrorsCarryLineAndColumnNeverTheBytesRead) {
  struct Case {
    std::string text;
    std::string secret;  // must not appear in the error
    std::string want;    // the whole message
  };
  const Case cases[] = {
      {R"({"password":"pw-cut-off)", "pw-cut-off",
       "parsing JSON: line 1, column 23: syntax error while parsing value - invalid string: missing closing quote"},
      {"{\n  \"secret\": \"s3cr\\q\"}", "s3cr",
       "parsing JSON: line 2, column 19: syntax error while parsing value - invalid string: forbidden character "
       "after backslash"},
      {"{\"key\": tru3-secret}", "tru3",
       "parsing JSON: line 1, column 12: syntax error while parsing value - invalid literal"},
      // The secret mimics the parser's own words.
      {R"({"api_secret":"x'; expected end of input)", "x'; expected",
       "parsing JSON: line 1, column 40: syntax error while parsing value - invalid string: missing closing quote"},
      {"{\"a\":1,}", "",
       "parsing JSON: line 1, column 8: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
      {"", "", "parsing JSON: line 1, column 0: syntax error while parsing value - unexpected end of input; expected "
               "'[', '{', or a literal"},
      {std::string("{\"a\":1}\0{\"token\":\"tail\"}", 24), "tail", "parsing JSON: line 1, column 8: bytes after the document"},
      {std::string("{\"a\":\n1}\n\0", 10), "", "parsing JSON: line 3, column 1: bytes after the document"},
      {"{\"a\":1} junk-secret", "junk",
       "parsing JSON: line 1, column 9: syntax error while parsing value - invalid literal; expected end of input"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    const auto& m = r.error().message();
    EXPECT_EQ(m, c.want);
    if (!c.secret.empty()) {
      EXPECT_EQ(m.find(c.secret), std::string::npos) << m;
    }
    EXPECT_EQ(m.find("last read"), std::string::npos) << m;
  }
}

TEST(JsonEncode, DeclaredOrderAndNullLists) {
  Json j;
  j["zeta"] = 1;
  j["alpha"] = list_or_null(std::vector<std::string>{});
  j["mid"] = time_json(zero_time());
  EXPECT_EQ(j.dump(), R"({"zeta":1,"alpha":null,"mid":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace cvbgp::base
