#include "crypto/file_digest.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::crypto {
namespace {

void file_digest_write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The digest follows the file: a replaced or rewritten file is hashed anew,
// a file larger than one read piece whole.
TEST(FileDigests, FollowTheFileOnDisk) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "cv-bgp").string();
  FileDigests digests;
  auto missing = digests.sha256_hex(path);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(path), std::string::npos) << missing.error().message();

  const std::string big(200 * 1024 + 7, 'b');
  file_digest_write(path, big);
  EXPECT_EQ(digests.sha256_hex(path).value_or(""), sha256_hex(big));
  EXPECT_EQ(digests.sha256_hex(path).value_or(""), sha256_hex(big));

  // Same size, new content: written in place (the clock of file times is
  // coarse, so the test moves the time itself), then put in place by rename.
  const auto written = std::filesystem::last_write_time(path);
  const std::string other(big.size(), 'c');
  file_digest_write(path, other);
  std::filesystem::last_write_time(path, written + std::chrono::seconds(1));
  EXPECT_EQ(digests.sha256_hex(path).value_or(""), sha256_hex(other));
  const std::string renamed = (dir.path() / "cv-bgp.new").string();
  file_digest_write(renamed, big);
  ASSERT_EQ(std::rename(renamed.c_str(), path.c_str()), 0);
  EXPECT_EQ(digests.sha256_hex(path).value_or(""), sha256_hex(big));

  EXPECT_FALSE(digests.sha256_hex(dir.path().string()));  // a directory is no file to serve
}

// The counts tell a remembered digest from a file read through; a failed
// read is neither.
TEST(FileDigests, CountHitsAndHashes) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "cv-bgp").string();
  FileDigests digests;
  ASSERT_FALSE(digests.sha256_hex(path));
  EXPECT_EQ(digests.counts().hits, 0u);
  EXPECT_EQ(digests.counts().hashed, 0u);

  file_digest_write(path, "one");
  ASSERT_TRUE(digests.sha256_hex(path));
  ASSERT_TRUE(digests.sha256_hex(path));
  ASSERT_TRUE(digests.sha256_hex(path));
  EXPECT_EQ(digests.counts().hashed, 1u);
  EXPECT_EQ(digests.counts().hits, 2u);

  std::ofstream(path, std::ios::binary | std::ios::app) << "two";
  EXPECT_EQ(digests.sha256_hex(path).value_or(""), sha256_hex("onetwo"));
  EXPECT_EQ(digests.counts().hashed, 2u);
  EXPECT_EQ(digests.counts().hits, 2u);
}

}  // namespace
}  // namespace cvbgp::crypto
