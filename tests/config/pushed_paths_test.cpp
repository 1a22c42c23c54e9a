/*
 * Checks which file paths a pushed config may name. The folders come either from
 * pushed_file_folders, run on a real scratch tree, or from a fixed list in the test.
 * check_pushed_file_paths then measures edge.state_path and logging.output of a Config against
 * them and names the refused key in its error. Its optional last argument is the config now in
 * force, whose own values are exempt.
 */
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/pushed_paths.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::config {
namespace {

TEST(PushedPaths, FilesStayInTheInstallFolderOrBesideTheConfig) {
  namespace fs = std::filesystem;
  test::ScratchDir dir;
  const fs::path install = dir.path() / "opt";
  const fs::path etc = dir.path() / "etc";
  fs::create_directories(install);
  fs::create_directories(etc);
  // The link sits inside the allowed folder but leads out of it, so etc/system/passwd is inside by
  // its text and outside once resolved. The case below expects it refused.
  fs::create_directory_symlink("/etc", etc / "system");
  const auto folders = pushed_file_folders((etc / "config.yaml").string(), (install / "cv-bgp").string());
  // Compared in canonical form, because the scratch directory may itself be reached through a
  // link. The cases below depend on these two folders, so a mismatch ends the test here.
  ASSERT_EQ(folders, (std::vector<std::string>{fs::canonical(install).string(), fs::canonical(etc).string()}));

  struct Case {
    std::string state_path;
    std::string output;
    const char* refused_key;  // nullptr: accepted
  };
  // An empty path is accepted for both keys, while a relative path and a folder itself are
  // refused. The "-other" path begins with the same characters as the install folder but is its
  // sibling, so a bare prefix comparison would let it through.
  const Case cases[] = {
      {"", "", nullptr},
      {(install / "edge-state.json").string(), (etc / "logs" / "cv-bgp.log").string(), nullptr},
      {(etc / "state" / "edge.json").string(), "", nullptr},
      {std::string(kDefaultEdgeStatePath), "", nullptr},
      {"/etc/passwd", "", "edge.state_path"},
      {"", "/etc/cron.d/cv-bgp", "logging.output"},
      {"edge-state.json", "", "edge.state_path"},
      {(install / ".." / "other" / "x.json").string(), "", "edge.state_path"},
      {(etc / "system" / "passwd").string(), "", "edge.state_path"},
      {install.string(), "", "edge.state_path"},
      {(install.string() + "-other/x.json"), "", "edge.state_path"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.edge.state_path = c.state_path;
    cfg.logging.output = c.output;
    auto r = check_pushed_file_paths(cfg, folders);
    // Both sides are booleans, so a wrongly accepted path fails as surely as a wrongly refused
    // one.
    EXPECT_EQ(!r, c.refused_key != nullptr) << c.state_path << " " << c.output;
    // refused_key must be non-null before it goes into std::string, which can't be built from a
    // null pointer.
    if (!r && c.refused_key) {
      EXPECT_THAT(r.error().message(), ::testing::StartsWith(std::string(c.refused_key) + " must be a file inside "))
          << c.state_path << " " << c.output;
    }
  }
}

// A setting the file being replaced already holds stays: a save through the
// API can't add a path outside, but it doesn't break an install that logs to
// /var/log/cv-bgp either.
TEST(PushedPaths, AValueTheCurrentFileHoldsStays) {
  const std::vector<std::string> folders{"/opt/cv-bgp"};
  Config current;
  current.logging.output = "/var/log/cv-bgp/cv-bgp.log";
  Config pushed = current;
  EXPECT_TRUE(check_pushed_file_paths(pushed, folders, &current));
  // The same value without the current config is refused, which shows that the acceptance above
  // comes from the current value and not from the folder list.
  EXPECT_FALSE(check_pushed_file_paths(pushed, folders));

  // The exemption covers the exact value, not its directory: another file beside the current log
  // is refused.
  pushed.logging.output = "/var/log/cv-bgp/other.log";
  auto r = check_pushed_file_paths(pushed, folders, &current);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("logging.output must be a file inside "));

  // Going back to the current values makes the log path exempt again, which leaves edge.state_path
  // as the one setting that can cause the refusal.
  pushed = current;
  pushed.edge.state_path = "/etc/passwd";
  EXPECT_FALSE(check_pushed_file_paths(pushed, folders, &current));
}

}  // namespace
}  // namespace cvbgp::config
