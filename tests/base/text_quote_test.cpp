#include "base/text_quote.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>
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

TEST(TextQuote, LogEscapedKeepsTextAndEscapesWhatCouldBreakALine) {
  struct Case {
    std::string in;
    std::string escaped;  // log_escaped
    std::string quoted;   // log_quoted
  };
  const Case cases[] = {
      {"plain", "plain", "\"plain\""},
      {"", "", "\"\""},
      {"a\nb", "a\\nb", "\"a\\nb\""},
      {"a\r\nINF forged", "a\\r\\nINF forged", "\"a\\r\\nINF forged\""},
      {"\x1b[31mred", "\\u001b[31mred", "\"\\u001b[31mred\""},
      {std::string("nul\0x", 5), "nul\\u0000x", "\"nul\\u0000x\""},
      {"del\x7f", "del\\u007f", "\"del\\u007f\""},
      {"say \"hi\" \\", "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"ünïcödé €𝄞", "ünïcödé €𝄞", "\"ünïcödé €𝄞\""},
      // Bytes outside well-formed UTF-8: lone continuation, truncated, overlong,
      // surrogate, above U+10FFFF, invalid lead.
      {"a\x80z", "a\\x80z", "\"a\\x80z\""},
      {"\xc3", "\\xc3", "\"\\xc3\""},
      {"\xe2\x82", "\\xe2\\x82", "\"\\xe2\\x82\""},
      {"\xc0\xaf", "\\xc0\\xaf", "\"\\xc0\\xaf\""},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\"\\xf4\\x90\\x80\\x80\""},
      {"\xff\xfe", "\\xff\\xfe", "\"\\xff\\xfe\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_escaped(c.in), c.escaped) << c.in;
    EXPECT_EQ(log_quoted(c.in), c.quoted) << c.in;
  }
}

TEST(TextQuote, Utf8EscapedIsAlwaysValidUtf8) {
  const std::string cases[] = {"a\x80z", "\xc3", "\xff", "ok ü\n", "\xed\xa0\x80", std::string("\0\xc3(", 3)};
  for (const auto& c : cases) {
    auto out = utf8_escaped(c);
    // nlohmann refuses invalid UTF-8 when dumping: a dump that doesn't throw proves it valid.
    EXPECT_NO_THROW((void)nlohmann::json(out).dump()) << c;
    EXPECT_EQ(out.find('\x80'), std::string::npos);
  }
  EXPECT_EQ(utf8_escaped("a\x80z\n"), "a\\x80z\n");  // controls are left to the JSON writer
}

}  // namespace
}  // namespace cvbgp::base
