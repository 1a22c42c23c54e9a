// Bodies spooled to disk: the multipart reader over a body file (fields in
// memory, file parts in temporary files with their size and digest, nothing
// left behind on a failure), and a route that spools its body with a read
// time-out of its own.
#include "http/spooled_form.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/chrono_literals.hpp"
#include "http/server.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/running_http_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::http {
namespace {

std::string spool_slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

std::string sha256_of(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

class SpooledFormTest : public ::testing::Test {
 protected:
  std::string body_file(const std::string& body) {
    const auto p = dir.path() / "body";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << body;
    return p.string();
  }
  test::ScratchDir dir;
  std::string parts_dir = [this] {
    auto p = dir.path() / "parts";
    std::filesystem::create_directory(p);
    return p.string();
  }();
};

TEST_F(SpooledFormTest, FieldsInMemoryAndFilesOnDisk) {
  // A file part larger than a read piece, with the separator's first bytes
  // inside it and every byte value: only the whole separator ends a part.
  std::string blob;
  for (int i = 0; i < 700 * 1024; ++i) blob.push_back(static_cast<char>(i % 251));
  blob.insert(256 * 1024 - 3, "\r\n--Xy");
  const std::string body = "preamble\r\n--XyZ\r\n"
                           "Content-Disposition: form-data; name=\"platform\"\r\n\r\nlinux-x86_64\r\n--XyZ  \r\n"
                           "Content-Disposition: form-data; name=\"binary\"; filename=\"tlo\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           blob + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\n\r\n--XyZ--\r\n";
  auto form = SpooledForm::parse(kType, body_file(body), parts_dir, {.file_mode = 0644});
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(form->field("platform"), "linux-x86_64");
  EXPECT_EQ(form->field("empty"), "");  // a file input with nothing chosen is no file
  EXPECT_EQ(form->file("empty"), nullptr);
  SpooledPart* bin = form->file("binary");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->filename, "tlo");
  EXPECT_EQ(bin->size, blob.size());
  EXPECT_EQ(spool_slurp(bin->file.path()), blob);
  EXPECT_EQ(bin->sha256, sha256_of(blob));

  // Moved into place, a part stays; the others go with the form.
  const std::string target = (dir.path() / "placed").string();
  ASSERT_TRUE(bin->file.rename_to(target));
  EXPECT_EQ(spool_slurp(target), blob);
  form = base::fail("gone");
  EXPECT_EQ(files_in(parts_dir), 0u);
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(SpooledFormTest, MalformedBodiesFailAndLeaveNoFiles) {
  struct Case {
    std::string content_type;
    std::string body;
  };
  const std::string file_head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
  const std::vector<Case> cases = {
      {"application/json", "{}"},
      {"multipart/form-data", "--XyZ--\r\n"},
      {std::string(kType), "no boundary anywhere"},
      {std::string(kType), file_head + "cut inside the part"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n"},
      {std::string(kType), "--XyZ garbage\r\n\r\n"},
      {std::string(kType), "--XyZ\r\nno colon here\r\n\r\nx\r\n--XyZ--"},
      {std::string(kType), "--XyZ\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" +
                               std::string(70 << 10, 'a') + "\r\n--XyZ--"},
  };
  for (const auto& c : cases) {
    auto form = SpooledForm::parse(c.content_type, body_file(c.body), parts_dir);
    EXPECT_FALSE(form) << c.body.substr(0, 60);
    EXPECT_EQ(files_in(parts_dir), 0u) << c.body.substr(0, 60);
  }
  std::string many;
  for (int i = 0; i < 40; ++i) many += file_head + "x\r\n";
  many += "--XyZ--";
  EXPECT_FALSE(SpooledForm::parse(kType, body_file(many), parts_dir));
  EXPECT_EQ(files_in(parts_dir), 0u);
}

// The route's body arrives in a file that goes with the request; the route
// may take longer for it than the listener's read time-out allows.
TEST(SpooledRoute, BodyInAFileWithTheRoutesOwnReadTimeOut) {
  test::ScratchDir dir;
  Router router;
  std::string seen_path;
  std::string seen_body;
  router.post("/upload", [&](Request& req) {
    seen_path = req.body_file();
    seen_body = spool_slurp(req.body_file());
    return text(Status::ok, std::to_string(req.body().size()));
  }, {.body_limit = 1 << 20, .spool_dir = dir.path().string(), .read_timeout = std::chrono::seconds(20)});
  router.post("/plain", [](Request& req) { return text(Status::ok, req.body()); });
  ServerOptions options;
  options.read_timeout = 500ms;
  test::RunningHttpServer server(router, options);

  auto r = test::http_request(server.port(), "POST", "/upload", {}, "spooled bytes");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0");  // nothing in memory
  EXPECT_EQ(seen_body, "spooled bytes");
  EXPECT_TRUE(seen_path.starts_with(dir.path().string() + "/"));
  EXPECT_TRUE(test::eventually([&] { return files_in(dir.path()) == 0; }));  // removed with the request

  // A body slower than the listener's read time-out, within the route's.
  test::HttpConnection slow(server.port(), 10s);
  ASSERT_TRUE(slow.send_raw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello"));
  std::this_thread::sleep_for(1200ms);  // a slow client, not a wait for the server
  ASSERT_TRUE(slow.send_raw("world"));
  auto answer = slow.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(seen_body, "helloworld");

  // The same pause on a route without its own read time-out: 408.
  test::HttpConnection cut(server.port(), 10s);
  ASSERT_TRUE(cut.send_raw("POST /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello"));
  std::this_thread::sleep_for(1200ms);
  auto late = cut.read_answer();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 408);

  // Beyond the route's limit: 413, nothing spooled.
  test::HttpConnection over(server.port(), 10s);
  ASSERT_TRUE(over.send_raw("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string((1 << 20) + 1) +
                            "\r\n\r\n"));
  auto big = over.read_answer();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_TRUE(test::eventually([&] { return files_in(dir.path()) == 0; }));
}

// A spool directory that cannot take the body: 500, and the route never runs.
TEST(SpooledRoute, AnUnwritableSpoolIsAServerError) {
  Router router;
  bool ran = false;
  router.post("/upload", [&](Request&) {
    ran = true;
    return text(Status::ok, "");
  }, {.spool_dir = "/nonexistent/cvbgp-spool"});
  test::RunningHttpServer server(router);
  auto r = test::http_request(server.port(), "POST", "/upload", {}, "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace cvbgp::http
