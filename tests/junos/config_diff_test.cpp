#include "junos/config_diff.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

std::vector<std::string> render(const std::vector<DiffLine>& diff) {
  std::vector<std::string> out;
  for (const auto& d : diff) out.push_back(d.type + " " + d.line);
  return out;
}

TEST(DiffConfigs, Table) {
  struct Case {
    const char* old_text;
    const char* new_text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a\nb\nc\n", "a\nc\nd\n", {"removed b", "added d"}},
      {"a\nb\n", "b\na\n", {}},                        // moved lines give nothing
      {"a\n\n   \nb", "a\nb\n\n\t\n", {}},             // blank lines never count
      {"x\nx\ny", "y", {"removed x", "removed x"}},    // counts are not compared
      {"a\r\nb", "a\nb", {"removed a\r", "added a"}},  // a carriage return stays in its line
      {"  indented", "indented", {"removed   indented", "added indented"}},
      {"", "set a", {"added set a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(render(diff_configs(c.old_text, c.new_text)), c.want) << c.old_text;
  EXPECT_EQ(to_json(DiffLine{"added", " x"}).dump(), R"({"type":"added","line":" x"})");
}

}  // namespace
}  // namespace cvbgp::junos
