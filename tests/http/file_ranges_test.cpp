// Range and conditional requests on streamed files, against a real listener,
// all on one kept-alive connection so an answer with a wrong length breaks
// the ones after it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "http/router.hpp"
#include "support/http_test_client.hpp"
#include "support/running_http_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::http {
namespace {

// Writes a 1000-byte file into a scratch directory, serves it through the router and checks the
// status, body and headers of each answer. The constructor fills the file and registers the routes
// before a test starts its server on router_. The handlers call path() and file() again on each
// request, so a test can rewrite the file with write() and see the change in its next answer. The
// first test takes the validators from a plain answer and sends them back in a table of headers;
// the other two replace the content first or midway.
class FileRanges : public ::testing::Test {
 protected:
  FileRanges() {
    // The letters repeat every 26 bytes, so a slice that starts a few bytes off doesn't compare
    // equal: byte 7 is 'h', and byte 990 is 'c' because 990 % 26 is 2.
    for (int i = 0; i < 1000; ++i) content_.push_back(static_cast<char>('a' + i % 26));
    write(content_);
    // The handlers keep a pointer to the fixture. That holds because each test's server is a local
    // of the test body and is gone before the fixture is destroyed.
    router_.get("/f", [this](Request&) { return file(path()); });
    router_.head("/f", [this](Request&) { return file(path()); });
    router_.get("/gone", [this](Request&) {
      Response r = file(path());
      r.status = Status::gone;  // a handler's own status: no range, no 304
      return r;
    });
  }
  std::filesystem::path path() const { return dir_.path() / "blob"; }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before write() returns. A named stream still open during a request could leave the server
  // reading a short file.
  void write(const std::string& bytes) { std::ofstream(path(), std::ios::binary | std::ios::trunc) << bytes; }

  test::ScratchDir dir_;
  std::string content_;
  Router router_;
};

TEST_F(FileRanges, AnswersFollowTheRangeAndTheValidators) {
  test::RunningHttpServer server(router_);
  test::HttpConnection conn(server.port(), 5s);
  ASSERT_TRUE(conn.connected());
  auto plain = conn.request("GET", "/f");
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, content_);
  EXPECT_EQ(plain->header("accept-ranges"), "bytes");
  // Both validators depend on the file just written, so they are read from the answer and can't be
  // constants in the table.
  const std::string etag = plain->header("etag");
  const std::string modified = plain->header("last-modified");
  // The opening quote rules out a weak tag, which would start with W/ and could never satisfy
  // If-Range. A size above 2 rules out an empty pair of quotes.
  ASSERT_TRUE(etag.starts_with('"') && etag.ends_with('"') && etag.size() > 2) << etag;
  ASSERT_TRUE(modified.ends_with(" GMT")) << modified;

  struct Case {
    const char* name;
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::size_t from;  // the body is content_[from, to), or empty when from == to
    std::size_t to;
    std::string content_range;  // "" when the answer has none
  };
  // Well formed but not the file's tag, so the cases using it test a mismatch and not a parse
  // failure.
  const std::string other = "\"0-0-0\"";
  const std::string older = "Mon, 01 Jan 2001 00:00:00 GMT";
  // A Range end is inclusive while `to` is exclusive: bytes=0-99 is content_[0, 100), and the
  // suffix -10 starts at 1000 - 10 = 990. A well-formed range with no byte inside the file gives
  // 416. A range that is malformed, multiple or in another unit is ignored, and the whole file
  // comes with 200. A matching If-None-Match gives 304 even when a range is asked for.
  const std::vector<Case> cases = {
      {"first bytes", "GET", {{"Range", "bytes=0-99"}}, 206, 0, 100, "bytes 0-99/1000"},
      {"open end", "GET", {{"Range", "bytes=990-"}}, 206, 990, 1000, "bytes 990-999/1000"},
      {"suffix", "GET", {{"Range", "bytes=-10"}}, 206, 990, 1000, "bytes 990-999/1000"},
      {"suffix longer than the file", "GET", {{"Range", "bytes=-5000"}}, 206, 0, 1000, "bytes 0-999/1000"},
      {"end past the file", "GET", {{"Range", "bytes=500-5000"}}, 206, 500, 1000, "bytes 500-999/1000"},
      {"one byte", "GET", {{"Range", "bytes=7-7"}}, 206, 7, 8, "bytes 7-7/1000"},
      {"spaces and unit case", "GET", {{"Range", "Bytes= 3 - 4 "}}, 206, 3, 5, "bytes 3-4/1000"},
      {"start past the end", "GET", {{"Range", "bytes=1000-"}}, 416, 0, 0, "bytes */1000"},
      {"empty suffix", "GET", {{"Range", "bytes=-0"}}, 416, 0, 0, "bytes */1000"},
      {"several ranges", "GET", {{"Range", "bytes=0-1,5-6"}}, 200, 0, 1000, ""},
      {"not a number", "GET", {{"Range", "bytes=abc-"}}, 200, 0, 1000, ""},
      {"other unit", "GET", {{"Range", "items=0-5"}}, 200, 0, 1000, ""},
      {"backwards", "GET", {{"Range", "bytes=5-2"}}, 200, 0, 1000, ""},
      {"if-range this etag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206, 0, 10, "bytes 0-9/1000"},
      {"if-range other etag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", other}}, 200, 0, 1000, ""},
      {"if-range weak etag", "GET", {{"Range", "bytes=0-9"}, {"If-Range", "W/" + etag}}, 200, 0, 1000, ""},
      {"if-range this date", "GET", {{"Range", "bytes=0-9"}, {"If-Range", modified}}, 206, 0, 10, "bytes 0-9/1000"},
      {"if-range older date", "GET", {{"Range", "bytes=0-9"}, {"If-Range", older}}, 200, 0, 1000, ""},
      {"if-none-match this", "GET", {{"If-None-Match", etag}}, 304, 0, 0, ""},
      {"if-none-match in a list, weak", "GET", {{"If-None-Match", other + ", W/" + etag}}, 304, 0, 0, ""},
      {"if-none-match star", "GET", {{"If-None-Match", "*"}}, 304, 0, 0, ""},
      {"if-none-match other", "GET", {{"If-None-Match", other}}, 200, 0, 1000, ""},
      {"not modified since", "GET", {{"If-Modified-Since", modified}}, 304, 0, 0, ""},
      {"modified since", "GET", {{"If-Modified-Since", older}}, 200, 0, 1000, ""},
      {"since, not a date", "GET", {{"If-Modified-Since", "yesterday"}}, 200, 0, 1000, ""},
      {"etag wins over the date", "GET", {{"If-None-Match", other}, {"If-Modified-Since", modified}}, 200, 0, 1000, ""},
      {"not modified with a range", "GET", {{"If-None-Match", etag}, {"Range", "bytes=0-9"}}, 304, 0, 0, ""},
      {"head", "HEAD", {}, 200, 0, 0, ""},
      {"head not modified", "HEAD", {{"If-None-Match", etag}}, 304, 0, 0, ""},
      {"head ignores the range", "HEAD", {{"Range", "bytes=0-9"}}, 200, 0, 0, ""},
      {"handler's status kept", "GET", {{"Range", "bytes=0-9"}, {"If-None-Match", etag}}, 410, 0, 1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Status 410 doubles as the mark for the one case that goes to the other route.
    const bool gone = c.status == 410;
    auto a = conn.request(c.method, gone ? "/gone" : "/f", c.headers);
    // Later cases share this connection, so going on after a failure would only repeat it.
    ASSERT_TRUE(a) << "the connection broke";
    EXPECT_EQ(a->status, c.status);
    // With from == to this compares against an empty string, which covers 304, 416 and HEAD.
    EXPECT_EQ(a->body, content_.substr(c.from, c.to - c.from));
    EXPECT_EQ(a->header("content-range"), c.content_range);
    EXPECT_EQ(a->header("etag"), etag);
    // A HEAD answer announces the 1000 bytes a GET would send, though its body is empty. A 206
    // announces the slice, such as 10 for bytes=990-. The 304 and 416 answers are left out of this
    // check.
    if (c.status == 206 || c.status == 200 || gone) {
      EXPECT_EQ(a->header("content-length"), std::to_string(std::string(c.method) == "HEAD" ? 1000 : c.to - c.from));
    }
  }
}

// The validators follow the file: a rewritten file has a new entity tag, so
// an old one no longer answers 304 nor lets a range apply.
TEST_F(FileRanges, ANewVersionHasNewValidators) {
  test::RunningHttpServer server(router_);
  auto first = test::http_request(server.port(), "GET", "/f");
  ASSERT_TRUE(first);
  const std::string old_etag = first->header("etag");

  // The size goes from 1000 to 1004, so the two versions differ even if both writes fall within
  // one tick of the file clock.
  const std::string grown = content_ + "tail";
  write(grown);
  auto fresh = test::http_request(server.port(), "GET", "/f", {{"If-None-Match", old_etag}});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(fresh->body, grown);
  EXPECT_NE(fresh->header("etag"), old_etag);
  // If the range applied, the body would be just "tail". The stale tag cancels it and all 1004
  // bytes come back.
  auto ranged = test::http_request(server.port(), "GET", "/f", {{"Range", "bytes=-4"}, {"If-Range", old_etag}});
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 200);
  EXPECT_EQ(ranged->body, grown);
}

// A range deep in a file larger than the pieces it is sent in.
TEST_F(FileRanges, RangesOfALargeFileAreExact) {
  std::string big(3 << 20, '\0');
  // The cast keeps the low eight bits, giving 0, 16, 32 for the first three bytes, so neighbours
  // differ and a piece sent one byte off shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  write(big);
  test::RunningHttpServer server(router_);
  // Both ends count: 2500000 - 1000001 + 1 = 1500000 bytes.
  auto a = test::http_request(server.port(), "GET", "/f", {{"Range", "bytes=1000001-2500000"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 206);
  ASSERT_EQ(a->body.size(), 1500000u);
  // Comparing inside EXPECT_TRUE keeps 1.5 MB of binary data out of the failure message.
  EXPECT_TRUE(a->body == big.substr(1000001, 1500000));
}

}  // namespace
}  // namespace cvbgp::http
