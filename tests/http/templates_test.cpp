/*
 * Checks the templates and the JSON written into scripts: first the escaping function alone, then
 * whole renders, then the HTTP answer built from a render. The fixture parses the embedded test
 * site's templates afresh for each test, and its tests feed JSON data to page.html and look for
 * fragments of the output. The quoted markup must therefore stay in step with page.html. The last
 * test builds its own small asset tree, because a broken file in the shared site would fail the
 * fixture's parse.
 */
#include "http/templates.hpp"

#include <gtest/gtest.h>

#include "embedded/http_test_site.hpp"
#include "http/script_json.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::http {
namespace {

TEST(ScriptJson, EscapesWhatCouldEndAScriptOrAString) {
  struct Case {
    base::Json value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"</script><script>alert(1)</script>", R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"a & b", R"("a \u0026 b")"},
      {"line\u2028sep\u2029para", R"("line\u2028sep\u2029para")"},
      {"quote \" and \\ backslash", R"("quote \" and \\ backslash")"},
      {"<!--", R"("\u003c!--")"},
      {base::Json{{"k", "<b>"}, {"n", 3}}, R"({"k":"\u003cb\u003e","n":3})"},
      {nullptr, "null"},
      {"ünïcode", "\"ünïcode\""},
  };
  for (const auto& c : cases) EXPECT_EQ(script_json(c.value), c.want) << c.value.dump();
}

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto set = TemplateSet::parse(*embedded::http_test_site().sub("templates"));
    // A fatal failure here makes GoogleTest skip the test body, so nothing is rendered from an
    // empty set.
    ASSERT_TRUE(set) << set.error().message();
    templates = std::move(*set);
  }
  TemplateSet templates;
};

TEST_F(TemplateTest, EscapesHtmlAndIncludesPartials) {
  base::Json data = {{"title", "<Peers & co>"},
                     {"version", "1.2"},
                     {"user", {{"Username", "<img src=x onerror=alert(1)>"}}},
                     {"items", {"a<b", "c"}},
                     {"peerIP", "192.0.2.1</script>"},
                     {"edge", {{"ShortName", "hou"}, {"ASN", 65001}}}};
  auto out = templates.render("page.html", data);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NE(out->find("<title>&lt;Peers &amp; co&gt; - Test</title>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<nav>&lt;img src=x onerror=alert(1)&gt; v1.2</nav>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<li>a&lt;b</li><li>c</li>"), std::string::npos) << *out;
  EXPECT_NE(out->find(R"(const peer = "192.0.2.1\u003c/script\u003e";)"), std::string::npos) << *out;
  // The keys come out in the order given, ShortName before ASN, so sorted output would not match.
  EXPECT_NE(out->find(R"(const edge = {"ShortName":"hou","ASN":65001};)"), std::string::npos) << *out;
  EXPECT_NE(out->find("const missing = null;"), std::string::npos) << *out;
}

TEST_F(TemplateTest, EmptyListsAndAbsentUsersTakeTheInvertedSections) {
  auto out =
      templates.render("page.html", base::Json{{"title", "t"}, {"items", base::Json::array()}, {"user", nullptr}});
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("<p>none</p>"), std::string::npos);
  // The version is absent too and renders as nothing, which leaves the bare v.
  EXPECT_NE(out->find("<nav>guest v</nav>"), std::string::npos);
}

TEST_F(TemplateTest, AnEmptyTextTakesTheInvertedSection) {
  struct Case {
    base::Json note;
    std::string want;
  };
  // A single space counts as text and is kept untrimmed, while the empty string, null and false
  // select the no-note branch.
  const std::vector<Case> cases = {
      {"", "<p>no note</p>"},
      {nullptr, "<p>no note</p>"},
      {false, "<p>no note</p>"},
      {"<b>m</b>", "<p class=\"note\">&lt;b&gt;m&lt;/b&gt;</p>"},
      {" ", "<p class=\"note\"> </p>"},
  };
  for (const auto& c : cases) {
    auto out = templates.render("page.html", base::Json{{"title", "t"}, {"note", c.note}});
    ASSERT_TRUE(out);
    EXPECT_NE(out->find(c.want), std::string::npos) << c.note.dump() << "\n" << *out;
  }
}

TEST_F(TemplateTest, PageAnswersAndFailures) {
  test::LogCapture capture(base::log::Level::info);
  Response ok = page(&templates, Status::not_found, "page.html", base::Json{{"title", "Edge Not Found"}});
  EXPECT_EQ(ok.code(), 404);
  EXPECT_NE(ok.body.find("Edge Not Found"), std::string::npos);
  EXPECT_EQ(std::string(ok.headers["Content-Type"]), "text/html; charset=utf-8");
  Response missing = page(&templates, Status::ok, "nope.html", base::Json::object());
  EXPECT_EQ(missing.code(), 500);
  EXPECT_TRUE(missing.body.empty());
  // Counted before the call with a null set, so the single entry belongs to the missing template
  // alone.
  EXPECT_EQ(capture.with_message("Failed to render page").size(), 1u);
  Response none = page(nullptr, Status::ok, "page.html", base::Json::object());
  EXPECT_EQ(none.code(), 500);
  EXPECT_TRUE(none.body.empty());
}

TEST(TemplateParse, ReportsTheBrokenFile) {
  static constexpr EmbeddedFile kFiles[] = {
      {"good.html", "<p>{{x}}</p>"},
      {"bad.html", "<p>{{#open}}never closed</p>"},
  };
  // Sorted by path, as the generator writes them.
  static constexpr EmbeddedFile kSorted[] = {kFiles[1], kFiles[0]};
  // The section opened in bad.html has no closing tag. The check covers just the prefix naming the
  // file, which leaves the parser's own wording free.
  auto set = TemplateSet::parse(AssetTree(kSorted));
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().message().starts_with("parsing bad.html: ")) << set.error().message();
}

}  // namespace
}  // namespace cvbgp::http
