#include "base/directories.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

mode_t mode_of(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(CreateDirectories, MakesMissingParentsWithTheExactMode) {
  char templ[] = "/tmp/cvbgp-dirs-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string root = templ;
  mode_t old = ::umask(0077);
  auto made = create_directories(root + "/a/b/c", 0755);
  auto again = create_directories(root + "/a/b/c/", 0755);
  ::umask(old);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(mode_of(root + "/a"), 0755u);
  EXPECT_EQ(mode_of(root + "/a/b/c"), 0755u);

  std::ofstream(root + "/file") << "x";
  auto blocked = create_directories(root + "/file/sub", 0755);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("mkdir " + root + "/file: ")) << blocked.error().message();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace cvbgp::base
