#include <gtest/gtest.h>

#include "base/json.hpp"

namespace cvbgp::base {
namespace {

TEST(JsonDepth, DeepDocumentsAreRefusedBeforeParsing) {
  struct Case {
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {std::string(1000, '[') + std::string(1000, ']'), false},
      {std::string(1001, '[') + std::string(1001, ']'), true},
      {"{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", true},
      // Brackets inside strings don't count, escaped quotes don't end them.
      {"[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_too_deep(c.text), c.too_deep) << c.text.substr(0, 20);

  // An object that grows after a deep member would copy it recursively.
  auto deep = parse_json("{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"b\":1}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "parsing JSON: nesting deeper than 1000 levels");
  auto fine = parse_json("{\"a\":" + std::string(999, '[') + std::string(999, ']') + ",\"b\":1}");
  ASSERT_TRUE(fine) << fine.error().message();
  Json copy = *fine;
  EXPECT_EQ(copy["b"], 1);
}

}  // namespace
}  // namespace cvbgp::base
