#include "crypto/file_digest.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
// An open file is hashed as the bytes it reads, under the name it was opened
// by: a file renamed over that name meanwhile changes neither its digest nor
// its position, and the remembered digest is the open file's.
TEST(FileDigests, AnOpenFileKeepsItsOwnDigest) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "release.bin").string();
  file_digest_write(path, "old bytes");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string fresh = (dir.path() / "fresh").string();
  file_digest_write(fresh, "new bytes");
  ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);

  FileDigests digests;
  EXPECT_EQ(digests.sha256_hex(fd, path).value(), sha256_hex("old bytes"));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // the caller's position stays
  EXPECT_EQ(digests.sha256_hex(fd, path).value(), sha256_hex("old bytes"));
  EXPECT_EQ(digests.counts().hashed, 1u);
  EXPECT_EQ(digests.sha256_hex(path).value(), sha256_hex("new bytes"));  // another file now
  ::close(fd);
  EXPECT_FALSE(digests.sha256_hex(-1, path));
}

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

// Callers that ask together for a file not hashed yet share one read of it.
TEST(FileDigests, ConcurrentCallersHashANewFileOnce) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "cv-bgp").string();
  const std::string content(4 << 20, 'x');
  file_digest_write(path, content);
  FileDigests digests;
  std::vector<std::thread> callers;
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.emplace_back([&, i] { got[i] = digests.sha256_hex(path).value_or(""); });
  for (auto& t : callers) t.join();
  for (const auto& g : got) EXPECT_EQ(g, sha256_hex(content));
  EXPECT_EQ(digests.counts().hashed, 1u);
  EXPECT_EQ(digests.counts().hits, got.size() - 1);
}

}  // namespace
}  // namespace cvbgp::crypto
