#include "base/text_quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <yaml-cpp/yaml.h>

namespace cvbgp::base {
namespace {

const char* const kHostile[] = {
    "plain", "with \"quotes\"", "back\\slash", "line\nbreak\r\n", "$(touch /tmp/x)", "it's", "tab\there",
    "\x01\x1f\x7f", "ünïcödé", "", "'; rm -rf / #", "`id`",
};

TEST(TextQuote, YamlQuotedReadsBackAsTheSameText) {
  for (const char* value : kHostile) {
    auto doc = YAML::Load("key: " + yaml_quoted(value) + "\n");
    EXPECT_EQ(doc["key"].as<std::string>(), value) << value;
  }
}

TEST(TextQuote, YamlQuotedIsOneLine) {
  for (const char* value : kHostile) EXPECT_EQ(yaml_quoted(value).find('\n'), std::string::npos) << value;
}

TEST(TextQuote, ShellQuotedIsPrintedNeverRun) {
  for (const char* value : kHostile) {
    std::string script = "printf '%s' " + shell_quoted(value);
    FILE* p = popen(("bash -c " + shell_quoted(script)).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, value);
  }
}

TEST(TextQuote, SingleLineDropsLineBreaks) {
  EXPECT_EQ(single_line("a\r\nb\nc"), "abc");
  EXPECT_EQ(single_line("no breaks"), "no breaks");
}

}  // namespace
}  // namespace cvbgp::base
