// GET /update/binary in-process: the executable streamed with its digest, the
// digest remembered between requests and recomputed when the file changes,
// and the 500 of a central whose executable is not where it is served from.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/downloads/download_routes.hpp"
#include "crypto/digest.hpp"
#include "ops_api_fixture.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::api::testing {
namespace {

class UpdateBinary : public ::testing::Test {
 protected:
  UpdateBinary() : api_(dir_.path().string(), {.binary_file = binary_path()}) {}

  std::string binary_path() const { return (dir_.path() / "cv-bgp").string(); }
  void write_binary(const std::string& bytes) {
    std::ofstream(binary_path(), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::optional<test::HttpAnswer> get() { return test::http_request(api_.port(), "GET", "/update/binary"); }
  crypto::FileDigests::Counts counts() { return api_.admin().server().areas().downloads->digests().counts(); }

  test::ScratchDir dir_;
  OpsApi api_;
};

TEST_F(UpdateBinary, MissingOrUnreadableFileIs500) {
  auto r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(base::Json::parse(r->body), base::Json({{"error", "cannot read binary"}}));
  EXPECT_EQ(r->header("x-checksum-sha256"), "");

  std::filesystem::create_directory(binary_path());  // a directory in the executable's place
  r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
}

TEST_F(UpdateBinary, ServesTheFileWithItsDigestHashedOncePerVersion) {
  // Larger than one read piece, with every byte value, so nothing is taken for text.
  std::string first;
  for (int i = 0; i < 300 * 1024; ++i) first.push_back(static_cast<char>(i * 7));
  write_binary(first);

  auto r = get();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "application/octet-stream");
  EXPECT_EQ(r->header("x-checksum-sha256"), crypto::sha256_hex(first));
  EXPECT_EQ(r->body.size(), first.size());
  EXPECT_TRUE(r->body == first);
  const auto once = counts();
  EXPECT_EQ(once.hashed, 1u);

  // A repeat request takes the remembered digest and reads nothing to hash.
  r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("x-checksum-sha256"), crypto::sha256_hex(first));
  EXPECT_EQ(counts().hashed, once.hashed);
  EXPECT_EQ(counts().hits, once.hits + 1);

  // Bytes appended: the next answer carries the new file and its new digest.
  const std::string second = first + "appended";
  std::ofstream(binary_path(), std::ios::binary | std::ios::app) << "appended";
  r = get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("x-checksum-sha256"), crypto::sha256_hex(second));
  EXPECT_TRUE(r->body == second);
  EXPECT_EQ(counts().hashed, once.hashed + 1);
}

// An interrupted download goes on from where it stopped, and the digest of
// the whole file comes with every part.
TEST_F(UpdateBinary, RangesAndConditionsCarryTheWholeFilesDigest) {
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  write_binary(bytes);
  auto part = test::http_request(api_.port(), "GET", "/update/binary", {{"Range", "bytes=60000-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->header("content-range"), "bytes 60000-99999/100000");
  EXPECT_EQ(part->header("x-checksum-sha256"), crypto::sha256_hex(bytes));
  EXPECT_EQ(part->header("content-type"), "application/octet-stream");
  EXPECT_TRUE(part->body == bytes.substr(60000));

  auto same = test::http_request(api_.port(), "GET", "/update/binary", {{"If-None-Match", part->header("etag")}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());
}

}  // namespace
}  // namespace cvbgp::api::testing
