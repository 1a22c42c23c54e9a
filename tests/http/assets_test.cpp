/*
 * Tests a tree of embedded files, first on its own and then as served over HTTP. The first two
 * tests call find, list and sub directly; the other two mount the static subtree on a router,
 * start a server on it and compare real responses. Each test builds its own tree, so no state
 * passes between them. The expected bodies, lengths and listings repeat the fixture files, so an
 * edit to one of those has to be repeated here.
 */
#include "http/assets.hpp"

#include <gtest/gtest.h>

#include "embedded/http_test_site.hpp"
#include "http/internal/file_ranges.hpp"
#include "http/static_files.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

TEST(EmbeddedAssets, HoldTheFixtureFilesByteForByte) {
  AssetTree site = embedded::http_test_site();
  const EmbeddedFile* css = site.find("static/css/app.css");
  ASSERT_NE(css, nullptr);
  EXPECT_EQ(css->data, "body { color: #0f0; }\n");
  const EmbeddedFile* bin = site.find("static/img/dot.bin");
  ASSERT_NE(bin, nullptr);
  // The length 7 is spelled out because the data holds a NUL: A, NUL, B, \1, \377, quote,
  // backslash. Without it the view would end at the NUL and hold one byte.
  EXPECT_EQ(bin->data, std::string_view("A\0B\1\377\"\\", 7));
  // Only the files the patterns name: notes.txt is no template.
  EXPECT_EQ(site.find("templates/notes.txt"), nullptr);
  // Vector equality also checks the order, so list has to return full paths sorted by name.
  EXPECT_EQ(site.list(), (std::vector<std::string>{"static/css/app.css", "static/img/dot.bin", "static/js/app.js",
                                                   "templates/page.html", "templates/sidebar.html"}));
}

TEST(EmbeddedAssets, SubTreesSeeOnlyTheirFolder) {
  AssetTree site = embedded::http_test_site();
  auto stat = site.sub("static");
  ASSERT_TRUE(stat);
  EXPECT_NE(stat->find("css/app.css"), nullptr);
  // Paths in a subtree start at its own root: the full path no longer matches, and ".." does not
  // climb to the parent, though templates/page.html exists there.
  EXPECT_EQ(stat->find("static/css/app.css"), nullptr);
  EXPECT_EQ(stat->find("../templates/page.html"), nullptr);
  EXPECT_EQ(stat->list(".js"), std::vector<std::string>{"js/app.js"});
  // A trailing slash is accepted, and sub works on a subtree as well: static, then css/, leaves
  // app.css.
  auto css = stat->sub("css/");
  ASSERT_TRUE(css);
  EXPECT_NE(css->find("app.css"), nullptr);
  // "stat" is the start of "static" but no folder, so comparing bare string prefixes would wrongly
  // accept it. The empty name is refused too.
  for (std::string_view missing : {"fonts", "", "stat"}) {
    auto r = site.sub(missing);
    ASSERT_FALSE(r) << missing;
  }
  EXPECT_EQ(site.sub("fonts").error().message(), "open fonts: file does not exist");
}

TEST(StaticFiles, ServedWithTypesAndHeadWithoutBody) {
  test::LogCapture quiet(base::log::Level::info);
  Router router;
  // The subtree has already dropped its folder name, so /static/css/app.css is found as
  // css/app.css.
  serve_static(router.root(), "/static", *embedded::http_test_site().sub("static"));
  test::RunningHttpServer server(router);
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string type;
    std::string body;
  };
  // The ".." row asks for a file that the whole tree has but the served subtree lacks. POST on an
  // existing file gives 404, not 405.
  const std::vector<Case> cases = {
      {"GET", "/static/css/app.css", 200, "text/css; charset=utf-8", "body { color: #0f0; }\n"},
      {"GET", "/static/js/app.js", 200, "text/javascript; charset=utf-8", "console.log(\"app\");\n"},
      {"GET", "/static/img/dot.bin", 200, "application/octet-stream", std::string("A\0B\1\377\"\\", 7)},
      {"HEAD", "/static/css/app.css", 200, "text/css; charset=utf-8", ""},
      {"GET", "/static/css/missing.css", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"GET", "/static/../templates/page.html", 404, "text/plain; charset=utf-8", "404 page not found"},
      {"POST", "/static/css/app.css", 404, "text/plain; charset=utf-8", "404 page not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto a = test::http_request(server.port(), c.method, c.target);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->header("content-type"), c.type);
    EXPECT_EQ(a->body, c.body);
  }
  // HEAD sends no body but still reports the size a GET would have: the CSS text is 22 bytes with
  // its newline.
  auto head = test::http_request(server.port(), "HEAD", "/static/css/app.css");
  EXPECT_EQ(head->header("content-length"), "22");
}

// Validators: a strong ETag from the content, Last-Modified, and 304 for a
// request that already holds this version.
TEST(StaticFiles, RevalidationAnswers304ForTheVersionTheClientHolds) {
  test::LogCapture quiet(base::log::Level::info);
  Router router;
  serve_static(router.root(), "/static", *embedded::http_test_site().sub("static"));
  test::RunningHttpServer server(router);
  auto css = test::http_request(server.port(), "GET", "/static/css/app.css");
  auto js = test::http_request(server.port(), "GET", "/static/js/app.js");
  ASSERT_TRUE(css && js);
  const std::string etag = css->header("etag");
  const std::string modified = css->header("last-modified");
  EXPECT_EQ(css->header("cache-control"), "no-cache");
  // A size above 2 rules out an empty pair of quotes, and a leading quote rules out the weak form,
  // which starts with W/.
  EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_NE(etag, js->header("etag"));
  auto modified_at = internal::parse_http_date(modified);
  ASSERT_TRUE(modified_at) << modified;

  // The tag is the content's: another registration of the same files (a
  // restart) gives the same one.
  Router again;
  serve_static(again.root(), "/static", *embedded::http_test_site().sub("static"));
  test::RunningHttpServer second(again);
  auto css2 = test::http_request(second.port(), "GET", "/static/css/app.css");
  ASSERT_TRUE(css2);
  EXPECT_EQ(css2->header("etag"), etag);

  // Both dates are derived from the server's own header, so the test needs no fixed knowledge of
  // the fixture's time.
  const std::string earlier = internal::http_date(*modified_at - 3600);
  const std::string later = internal::http_date(*modified_at + 3600);
  struct Case {
    std::string name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The W/ prefix is ignored when tags are compared, and an unreadable date counts as no
  // condition. In the last row the later date alone would give 304, but If-None-Match takes
  // precedence and its tag differs, so the file is sent.
  const std::vector<Case> cases = {
      {"its tag", "GET", {{"If-None-Match", etag}}, 304},
      {"its tag, weak", "GET", {{"If-None-Match", "W/" + etag}}, 304},
      {"its tag in a list", "GET", {{"If-None-Match", "\"x\", " + etag}}, 304},
      {"any tag", "GET", {{"If-None-Match", "*"}}, 304},
      {"another tag", "GET", {{"If-None-Match", "\"other\""}}, 200},
      {"another file's tag", "GET", {{"If-None-Match", js->header("etag")}}, 200},
      {"head, its tag", "HEAD", {{"If-None-Match", etag}}, 304},
      {"since its time", "GET", {{"If-Modified-Since", modified}}, 304},
      {"since later", "GET", {{"If-Modified-Since", later}}, 304},
      {"since earlier", "GET", {{"If-Modified-Since", earlier}}, 200},
      {"since no date", "GET", {{"If-Modified-Since", "yesterday"}}, 200},
      {"another tag wins over the time", "GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", later}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = test::http_request(server.port(), c.method, "/static/css/app.css", c.headers);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    // A 304 repeats the validators and the cache policy of the 200, so these checks hold for both
    // outcomes.
    EXPECT_EQ(a->header("etag"), etag);
    EXPECT_EQ(a->header("last-modified"), modified);
    EXPECT_EQ(a->header("cache-control"), "no-cache");
    if (c.status == 304) {
      EXPECT_EQ(a->body, "");
      EXPECT_EQ(a->header("content-type"), "");
    } else {
      // The only HEAD row expects 304, so the rows that get here are GETs with a full body. A HEAD
      // row with status 200 would need an empty body here.
      EXPECT_EQ(a->body, "body { color: #0f0; }\n");
    }
  }
  // A missing file has nothing to revalidate.
  auto missing = test::http_request(server.port(), "GET", "/static/css/missing.css", {{"If-None-Match", "*"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace cvbgp::http
