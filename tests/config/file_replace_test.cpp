// A configuration file replaced in steps: what is on disk after a
// replacement, and that a failure at any step leaves the old file as it was.
#include "config/file_replace.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace cvbgp::config {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Comparing with non-empty text
// therefore also shows that the file exists.
std::string replace_test_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps only the permission bits. The struct starts zeroed, so a path that does not exist gives
// mode 0 and fails a comparison with a real mode.
unsigned replace_test_mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

class FileReplace : public ::testing::Test {
 protected:
  // The old file gets 0644 while replacements ask for 0600, so a test can tell from the mode alone
  // which file is in place.
  FileReplace() {
    std::ofstream(path_) << "old: text\n";
    fs::permissions(path_, fs::perms(0644));
  }
  // The old file kept in history/config.yaml.bak, the new one validated.
  FileReplacement replacement() {
    // The callbacks hold this, so the returned value must not outlive the fixture. old_text reads
    // the file when it is called, not when the value is built, so a second replacement backs up
    // what the first one wrote. Validation refuses any text that starts with "bad" and records in
    // seen_ what the staged file held.
    return {.path = path_,
            .staged_suffix = ".tmp",
            .mode = 0600,
            .validate = [this](const std::string& staged) -> base::Result<void> {
              seen_ = replace_test_slurp(staged);
              if (seen_.starts_with("bad")) return base::fail("refused");
              return {};
            },
            .old_text = [this]() -> base::Result<std::optional<std::string>> { return replace_test_slurp(path_); },
            .backup = {.folder = dir_ / "history", .folder_mode = 0750, .name = "config.yaml.bak", .mode = 0600}};
  }
  // Only the file and the history folder are in the folder.
  void expect_no_strays() const {
    // A staged file left behind would appear here as a third name.
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      auto name = e.path().filename().string();
      EXPECT_TRUE(name == "config.yaml" || name == "history") << name;
    }
  }

  test::ScratchDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::string path_ = dir_ / "config.yaml";
  std::string seen_;
};

TEST_F(FileReplace, TheNewTextReplacesTheFileAndTheOldOneIsKept) {
  auto replaced = replace_file(replacement(), "new: text\n");
  ASSERT_TRUE(replaced) << replaced.error().error.message();
  // Shows that the validation was handed a staged file already holding the complete new text.
  EXPECT_EQ(seen_, "new: text\n");
  EXPECT_EQ(replace_test_slurp(path_), "new: text\n");
  EXPECT_EQ(replace_test_mode(path_), 0600u);
  EXPECT_EQ(replaced->backup, dir_ / "history/config.yaml.bak");
  EXPECT_EQ(replace_test_slurp(replaced->backup), "old: text\n");
  // The backup takes the mode set for backups, not the 0644 the old file had.
  EXPECT_EQ(replace_test_mode(replaced->backup), 0600u);
  EXPECT_EQ(replace_test_mode(dir_ / "history"), 0750u);
  EXPECT_FALSE(replaced->folder_sync_error);
  expect_no_strays();
}

// A successful nullopt means there is no old text to keep, which is different from a failed read.
// Not even the backup folder is made, and the reported backup path is empty.
TEST_F(FileReplace, WithoutAnOldTextNothingIsKept) {
  auto r = replacement();
  r.old_text = []() -> base::Result<std::optional<std::string>> { return std::nullopt; };
  auto replaced = replace_file(r, "new: text\n");
  ASSERT_TRUE(replaced) << replaced.error().error.message();
  EXPECT_EQ(replaced->backup, "");
  EXPECT_FALSE(fs::exists(dir_ / "history"));
  EXPECT_EQ(replace_test_slurp(path_), "new: text\n");
}

TEST_F(FileReplace, ATakenBackupNameIsKeptOrReplacedAsAsked) {
  fs::create_directory(dir_ / "history");
  std::ofstream(dir_ / "history/config.yaml.bak") << "earlier";
  std::ofstream(dir_ / "history/config.yaml.bak-1") << "earlier too";

  auto r = replacement();
  // With config.yaml.bak and config.yaml.bak-1 taken, the next free name is config.yaml.bak-2, and
  // the earlier backups stay untouched.
  r.backup.next_free_name = true;
  auto kept = replace_file(r, "second: text\n");
  ASSERT_TRUE(kept) << kept.error().error.message();
  EXPECT_EQ(kept->backup, dir_ / "history/config.yaml.bak-2");
  EXPECT_EQ(replace_test_slurp(kept->backup), "old: text\n");
  EXPECT_EQ(replace_test_slurp(dir_ / "history/config.yaml.bak"), "earlier");
  EXPECT_EQ(replace_test_slurp(dir_ / "history/config.yaml.bak-1"), "earlier too");

  // Without next_free_name the taken name is overwritten. The backup then holds "second: text",
  // the content the first replacement put in place.
  auto replaced = replace_file(replacement(), "third: text\n");
  ASSERT_TRUE(replaced) << replaced.error().error.message();
  EXPECT_EQ(replaced->backup, dir_ / "history/config.yaml.bak");
  EXPECT_EQ(replace_test_slurp(replaced->backup), "second: text\n");
}

TEST_F(FileReplace, OnlyTheNewestBackupsOfTheFileStay) {
  fs::create_directory(dir_ / "history");
  // Sixty older backups, oldest first, and files of other names beside them.
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 60; ++i) {
    const std::string name = dir_ / ("history/config.yaml.old" + std::to_string(i));
    std::ofstream(name) << i;
    // File 0 is dated 100 hours back and file 59 is dated 41 hours back, so a lower number means
    // an older file. The times are set explicitly because files written in a quick loop could
    // otherwise share one.
    fs::last_write_time(name, now - std::chrono::hours(100 - i));
  }
  std::ofstream(dir_ / "history/notes.txt") << "kept";
  // The folder's name matches the prefix, but only regular files may be counted or removed.
  fs::create_directory(dir_ / "history/config.yaml.folder");

  auto r = replacement();
  r.backup.next_free_name = true;
  // The sixty old backups and the new one make 61, so keeping 50 removes eleven, old0 to old10.
  // The new backup counts towards the 50 because its own name starts with the prefix.
  r.backup.keep_newest = 50;
  r.backup.keep_prefix = "config.yaml.";
  auto replaced = replace_file(r, "new: text\n");
  ASSERT_TRUE(replaced) << replaced.error().error.message();
  EXPECT_EQ(replace_test_slurp(replaced->backup), "old: text\n");
  int backups = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "history"))
    if (e.is_regular_file() && e.path().filename().string().starts_with("config.yaml.")) ++backups;
  EXPECT_EQ(backups, 50);
  // The eleven oldest went; the newest old one, the new backup and the others stayed.
  EXPECT_FALSE(fs::exists(dir_ / "history/config.yaml.old0"));
  EXPECT_FALSE(fs::exists(dir_ / "history/config.yaml.old10"));
  EXPECT_TRUE(fs::exists(dir_ / "history/config.yaml.old11"));
  EXPECT_TRUE(fs::exists(dir_ / "history/config.yaml.old59"));
  EXPECT_TRUE(fs::exists(dir_ / "history/notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir_ / "history/config.yaml.folder"));
}

// Links wait at both the staged name and the backup name. Opening either for writing would follow
// the link and change elsewhere, so the replacement has to remove what it finds there and create
// its own files.
TEST_F(FileReplace, APlantedLinkIsNeverWrittenThrough) {
  const std::string elsewhere = dir_ / "elsewhere";
  std::ofstream(elsewhere) << "untouched";
  fs::create_symlink(elsewhere, path_ + ".tmp");
  fs::create_directory(dir_ / "history");
  fs::create_symlink(elsewhere, dir_ / "history/config.yaml.bak");
  auto replaced = replace_file(replacement(), "new: text\n");
  ASSERT_TRUE(replaced) << replaced.error().error.message();
  EXPECT_EQ(replace_test_slurp(elsewhere), "untouched");
  EXPECT_EQ(replace_test_slurp(path_), "new: text\n");
  EXPECT_EQ(replace_test_slurp(dir_ / "history/config.yaml.bak"), "old: text\n");
  // Removed first because expect_no_strays accepts only the config file and the history folder.
  fs::remove(elsewhere);
  expect_no_strays();
}

// Each case breaks one step, then checks which step is reported, how the message starts and which
// errno is recorded. The old file's text and mode must both be unchanged, so even a change of
// permissions alone would be caught.
TEST_F(FileReplace, AFailureAtAnyStepLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FileReplacement&)> setup;
    std::string text;
    ReplaceStep step;
    std::string error_start;
    int err;
  };
  const std::string history = dir_ / "history";
  // A plain file at the folder's path makes any path below it fail with ENOTDIR.
  auto block_history = [&] { std::ofstream(history) << "a file where the folder goes"; };
  // The blocking file is reported by different steps: normally the backup file fails, but with
  // make_parents the folder step does. That case gives an empty start, so only its step and errno
  // of 0 are pinned. The suffix "/nested.tmp" places the staged file below config.yaml, which is a
  // file and not a folder, hence ENOTDIR.
  const Case cases[] = {
      {"refused by the validation", [](FileReplacement&) {}, "bad: text\n", ReplaceStep::validate, "refused", 0},
      {"the old text cannot be read",
       [](FileReplacement& r) {
         r.old_text = []() -> base::Result<std::optional<std::string>> { return base::fail("open it: denied"); };
       },
       "new: text\n", ReplaceStep::read_old, "open it: denied", 0},
      {"a file where the backup folder goes", [&](FileReplacement&) { block_history(); }, "new: text\n",
       ReplaceStep::backup_file, "removing leftover " + history + "/config.yaml.bak: ", ENOTDIR},
      {"the same with parents made",
       [&](FileReplacement& r) {
         block_history();
         r.backup.make_parents = true;
       },
       "new: text\n", ReplaceStep::backup_folder, "", 0},
      {"a backup folder that cannot be made", [&](FileReplacement& r) { r.backup.folder = dir_ / "missing/history"; },
       "new: text\n", ReplaceStep::backup_folder, "create " + dir_ / "missing/history" + ": ", ENOENT},
      {"a staged file that cannot be written", [&](FileReplacement& r) { r.staged_suffix = "/nested.tmp"; },
       "new: text\n", ReplaceStep::stage, "removing leftover " + path_ + "/nested.tmp: ", ENOTDIR},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because setup changes it.
    auto r = replacement();
    c.setup(r);
    auto replaced = replace_file(r, c.text);
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error().step, c.step) << c.name;
    EXPECT_TRUE(replaced.error().error.message().starts_with(c.error_start))
        << c.name << ": " << replaced.error().error.message();
    EXPECT_EQ(replaced.error().err, c.err) << c.name;
    EXPECT_EQ(replace_test_slurp(path_), "old: text\n") << c.name;
    EXPECT_EQ(replace_test_mode(path_), 0644u) << c.name;
    EXPECT_FALSE(fs::exists(path_ + ".tmp")) << c.name;
    // An empty history folder or the blocking file may remain after a failure, but no backup may
    // be left inside.
    EXPECT_FALSE(fs::is_directory(history) && !fs::is_empty(history)) << c.name;
    // Clears a blocking file as well as a folder, so the next case starts without either.
    fs::remove_all(history);
  }
}

TEST_F(FileReplace, ARenameThatFailsLeavesNoStagedFile) {
  fs::remove(path_);
  fs::create_directories(path_ + "/inside");  // nothing is renamed over a full folder
  auto r = replacement();
  // The path is now a folder with no old text to read. Leaving the callback empty skips the backup
  // and lets the run get as far as the rename.
  r.old_text = nullptr;
  auto replaced = replace_file(r, "new: text\n");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().step, ReplaceStep::rename);
  EXPECT_TRUE(replaced.error().error.message().starts_with("rename " + path_ + ".tmp " + path_ + ": "))
      << replaced.error().error.message();
  // Only requires that an errno was recorded, without fixing which one.
  EXPECT_NE(replaced.error().err, 0);
  EXPECT_TRUE(fs::is_directory(path_ + "/inside"));
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

}  // namespace
}  // namespace cvbgp::config
