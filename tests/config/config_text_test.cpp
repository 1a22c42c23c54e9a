// load_text reads a config's text as load reads the file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "support/process.hpp"

namespace cvbgp::config {
namespace {

// Runs the same text through load and load_text with one environment and requires the same
// outcome: equal sampled fields when both succeed, or equal messages when both fail.
TEST(ConfigText, LoadsAsTheFileWould) {
  test::TempDir dir;
  Environment env;
  env.lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "SERVER_ASN") return "64512";
    if (name == "TOKEN") return "from-env";
    return std::nullopt;
  };
  // Both calls are told exactly what to read, so no folder needs searching.
  env.search_dirs.clear();
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"overrides and references", "server:\n  asn: 1\n  router_id: 192.0.2.1\ntavrin:\n  api_key: ${TOKEN}\n"},
      {"edge defaults", "mode: edge\nedge:\n  short_name: ams1\n"},
      {"not a mapping", "- a\n- b\n"},
      {"syntax error", "server: [\n"},
      {"bad value", "server:\n  listen_port: many\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("config.yaml", c.text);
    auto from_file = load(path, env);
    auto from_text = load_text(c.text, env);
    // The message is built only when the two outcomes differ, so exactly one side holds an error.
    // The condition picks that side and never asks a successful result for its error.
    ASSERT_EQ(from_file.has_value(), from_text.has_value())
        << (from_file ? from_text.error().message() : from_file.error().message());
    if (!from_file) {
      // The file's name is the only difference a message may show.
      std::string message = from_file.error().message();
      // Cuts the path and the ": " after it, hence the 2. "reading config: <path>: yaml: ..."
      // becomes "reading config: yaml: ...". A message without the path is compared as it stands.
      if (auto at = message.find(path + ": "); at != std::string::npos)
        message.erase(at, path.size() + 2);
      EXPECT_EQ(message, from_text.error().message());
      continue;
    }
    // The sampled fields cover a filled-in mode, an override, a plain value, a resolved reference
    // and an edge-only default.
    EXPECT_EQ(from_text->mode, from_file->mode);
    EXPECT_EQ(from_text->server.asn, from_file->server.asn);
    EXPECT_EQ(from_text->server.listen_port, from_file->server.listen_port);
    EXPECT_EQ(from_text->tavrin.api_key, from_file->tavrin.api_key);
    EXPECT_EQ(from_text->edge.api_listen, from_file->edge.api_listen);
  }
}

// Each of these once ended the process: a key that is itself a list or a
// mapping (an uncaught conversion error), an alias inside the node it names
// (endless recursion), aliases of aliases (a tree too big to copy).
TEST(ConfigText, TreesItCannotReadAreRefused) {
  Environment env;
  env.lookup = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // Each level lists the one before it ten times. l0 holds 10 values and l1 stands for 100, so l8
  // stands for 10^9, although the text itself stays short.
  std::string laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    laughs += fmt::format("l{}: &l{} [", i, i);
    for (int k = 0; k < 10; ++k) laughs += fmt::format("{}*l{}", k ? ", " : "", i - 1);
    laughs += "]\n";
  }
  struct Case {
    std::string text;
    const char* error;
  };
  // In the last case the first bracket is at column 4, so column 260 is the 257th bracket, one
  // past the limit of 256. The alias that contains itself runs into the same depth limit and is
  // reported where its node starts.
  const Case cases[] = {
      {"admin:\n ? listen: 127.0.0.1:8080\n", "reading config: yaml: line 2, column 4: a key must be a plain value"},
      {"? [a, b]\n: x\n", "reading config: yaml: line 1, column 3: a key must be a plain value"},
      {"edge:\n  local_mx:\n    - {[ip]: 10.0.0.1}\n", "reading config: yaml: line 3, column 8: a key must be a plain value"},
      {"a: &a [*a]\n", "reading config: yaml: line 1, column 4: nested deeper than 256 levels"},
      {laughs, "reading config: yaml: more than 100000 values, aliases counted at each use"},
      {"a: " + std::string(300, '[') + std::string(300, ']') + "\n",
       "reading config: yaml: line 1, column 260: nested deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    auto cfg = load_text(c.text, env);
    // Only the first 80 characters are printed, because the generated texts are long.
    ASSERT_FALSE(cfg) << c.text.substr(0, 80);
    EXPECT_EQ(cfg.error().message(), c.error) << c.text.substr(0, 80);
  }
  // A null key is not refused like a list or a mapping, and the keys after it are still read.
  auto null_key = load_text("~: x\nmode: edge\n", env);
  ASSERT_TRUE(null_key) << null_key.error().message();
  EXPECT_EQ(null_key->mode, "edge");
}

}  // namespace
}  // namespace cvbgp::config
