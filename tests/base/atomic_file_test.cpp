#include "base/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::base {
namespace {

class AtomicFile : public ::testing::Test {
 protected:
  test::ScratchDir scratch_;
  std::string dir_ = scratch_.path().string();
  std::string path_ = dir_ + "/state.json";
};

TEST_F(AtomicFile, ReplacesContentsWithOwnerOnlyMode) {
  test::write_file(path_, "old", 0644);
  ASSERT_TRUE(write_file_atomic(path_, "new contents"));
  EXPECT_EQ(test::read_file(path_), "new contents");
  EXPECT_EQ(test::file_mode(path_), 0600u);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(AtomicFile, TheSiblingTakesTheGivenSuffix) {
  test::write_file(path_, "old", 0644);
  test::write_file(path_ + ".new", "leftover of an earlier save", 0644);
  ASSERT_TRUE(write_file_atomic(path_, "new contents", {.what = "config", .temp_suffix = ".new"}));
  EXPECT_EQ(test::read_file(path_), "new contents");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));

  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  auto failed = write_file_atomic(path_, "x", {.what = "config", .temp_suffix = ".new"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("renaming config: rename " + path_ + ".new " + path_, 0), 0u)
      << failed.error().message();
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));
}

TEST_F(AtomicFile, WideLeftoverTempFileIsNotReused) {
  test::write_file(path_ + ".tmp", "leftover from a crash, a much longer text than the new one", 0644);
  ASSERT_TRUE(write_file_atomic(path_, "{}"));
  EXPECT_EQ(test::read_file(path_), "{}");
  EXPECT_EQ(test::file_mode(path_), 0600u);
}

TEST_F(AtomicFile, PlantedSymlinkIsNotFollowed) {
  const std::string victim = dir_ + "/victim";
  test::write_file(victim, "keep me", 0644);
  std::filesystem::create_symlink(victim, path_ + ".tmp");
  ASSERT_TRUE(write_file_atomic(path_, "data"));
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_EQ(test::read_file(path_), "data");
  EXPECT_FALSE(std::filesystem::is_symlink(path_));
}

TEST_F(AtomicFile, UmaskDoesNotChangeTheMode) {
  mode_t old = ::umask(0077);
  auto r = write_file_atomic(path_, "x", {.what = "file", .mode = 0644});
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::file_mode(path_), 0644u);
}

TEST_F(AtomicFile, MissingDirectoryFailsAtTheTemporaryFile) {
  auto r = write_file_atomic(dir_ + "/absent/state.json", "x", {.what = "state file"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("writing temp state file: open ")) << r.error().message();
}

TEST_F(AtomicFile, FailedRenameKeepsThePreviousFileAndRemovesTheTemporary) {
  // A non-empty directory at the path can't be replaced by a file.
  std::filesystem::create_directory(path_);
  test::write_file(path_ + "/inside", "previous", 0600);
  auto r = write_file_atomic(path_, "x", {.what = "state file"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("renaming state file: ")) << r.error().message();
  EXPECT_EQ(test::read_file(path_ + "/inside"), "previous");
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

}  // namespace
}  // namespace cvbgp::base
