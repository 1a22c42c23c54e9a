#include "base/json_text.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

TEST(ReindentJson, KeepsTokensAsWritten) {
  struct Case {
    const char* in;
    int depth;
    const char* want;
  };
  const Case cases[] = {
      {"1.50", 0, "1.50"},
      {" 1.0e-7 ", 0, "1.0e-7"},
      {"null", 0, "null"},
      {"{}", 0, "{}"},
      {"[ ]", 0, "[]"},
      {R"({"b":1.0,"a":[1 , 2,{ }],"c":"x\u00e9\"]"})", 0,
       "{\n  \"b\": 1.0,\n  \"a\": [\n    1,\n    2,\n    {}\n  ],\n  \"c\": \"x\\u00e9\\\"]\"\n}"},
      {"[123456789012345678901234567890, -0.0, 1E+2]", 0,
       "[\n  123456789012345678901234567890,\n  -0.0,\n  1E+2\n]"},
      // At depth 1 the inner lines sit one level deeper; the first token gets nothing.
      {"{\"k\":[true]}", 1, "{\n    \"k\": [\n      true\n    ]\n  }"},
      {"{\n\t\"spaced\" :\r\n 7 }", 0, "{\n  \"spaced\": 7\n}"},
  };
  for (const auto& c : cases) {
    auto got = reindent_json(c.in, c.depth);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ReindentJson, RefusesWhatIsNotOneValue) {
  // 1e400 is grammatical but would make the document unreadable by our own parser.
  for (const char* bad : {"", "   ", "1e400", "{", "{\"a\":}", "[1,]", "nul", "1 2", "{\"a\":1}}", "'x'", "[01]"}) {
    auto got = reindent_json(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().message().starts_with("parsing JSON")) << bad << ": " << got.error().message();
  }
}

TEST(JsonObjectMembers, GivesKeysDecodedAndValuesVerbatim) {
  auto members = json_object_members(R"( { "a\u0062" : {"x": [1.10, "}"]} , "n":null,"a":  2e3 } )");
  ASSERT_TRUE(members) << members.error().message();
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].key, "ab");
  EXPECT_EQ((*members)[0].value, R"({"x": [1.10, "}"]})");
  EXPECT_EQ((*members)[1].key, "n");
  EXPECT_EQ((*members)[1].value, "null");
  EXPECT_EQ((*members)[2].key, "a");
  EXPECT_EQ((*members)[2].value, "2e3");

  auto empty = json_object_members("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(json_object_members("[1]"));
  EXPECT_FALSE(json_object_members("{\"a\":1"));
}

}  // namespace
}  // namespace cvbgp::base
