#include "store/file_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

#include "base/json.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::store {
namespace {

namespace fs = std::filesystem;

class FileStoreTest : public ::testing::Test {
 protected:
  std::vector<std::string> damaged_copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("state.json.damaged-")) out.push_back(e.path().string());
    return out;
  }

  test::ScratchDir scratch_;
  std::string dir_ = scratch_.path().string();
  std::string path_ = dir_ + "/state.json";
};

TEST_F(FileStoreTest, MissingFileIsAFreshStartAndSaveCreatesIt) {
  test::LogCapture logs;
  const std::string nested = dir_ + "/a/b/state.json";
  FileStore store(nested);
  EXPECT_EQ(test::file_mode(dir_ + "/a/b"), 0755u);
  EXPECT_EQ(store.path(), nested);
  auto state = store.load();
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(*state, State{});
  auto lines = logs.with_message("No state file, starting fresh");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["path"], nested);
  EXPECT_FALSE(fs::exists(nested)) << "loading writes nothing";

  ASSERT_TRUE(store.save(State{}));
  EXPECT_EQ(test::read_file(nested), "{\n  \"edges\": [],\n  \"fabrics\": [],\n  \"static_routes\": [],\n  \"communities\": []\n}");
  EXPECT_EQ(test::file_mode(nested), 0600u);
  EXPECT_FALSE(fs::exists(nested + ".tmp"));
}

TEST_F(FileStoreTest, LoadLogsTheCounts) {
  test::LogCapture logs;
  State s;
  s.edges.resize(2);
  s.communities.resize(3);
  FileStore store(path_);
  ASSERT_TRUE(store.save(s));
  auto back = store.load();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  test::write_file(path_, "{}");
  ASSERT_TRUE(store.load());
  auto lines = logs.with_message("State loaded from disk");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["edges"], 2);
  EXPECT_EQ(lines[0]["community_groups"], 3);
  for (const char* key : {"edges", "fabrics", "static_routes", "community_groups"}) EXPECT_EQ(lines[1][key], 0) << key;
  EXPECT_EQ(lines[1]["path"], path_);
}

TEST_F(FileStoreTest, DamagedFileIsAnErrorAndIsKeptAside) {
  struct Case {
    const char* name;
    std::string contents;
  };
  const Case cases[] = {{"empty", ""},
                        {"cut off", "{\n  \"edges\": [\n    {\"id\": \"e"},
                        {"wrong type", "{\"edges\": 5}"},
                        // The parser would stop at the NUL: the tail would be lost at the next save.
                        {"NUL and more", std::string("{\"edges\": []}\n\0{\"edges\": [{\"id\": \"e\"}]}", 39)},
                        {"second document", "{\"edges\": []}\n{\"edges\": []}"}};
  for (const auto& c : cases) {
    test::LogCapture logs;
    test::write_file(path_, c.contents);
    FileStore store(path_);
    auto state = store.load();
    ASSERT_FALSE(state) << c.name;
    EXPECT_TRUE(state.error().message().starts_with("parsing state file: ")) << state.error().message();

    auto copies = damaged_copies();
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(test::read_file(copies[0]), c.contents) << c.name;
    auto lines = logs.with_message("Damaged state file moved aside");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0]["kept_as"], copies[0]);

    // The next save writes a new file and leaves the damaged one alone.
    ASSERT_TRUE(store.save(State{}));
    EXPECT_EQ(test::read_file(copies[0]), c.contents) << c.name;
    EXPECT_TRUE(store.load());
    fs::remove(copies[0]);
  }
}

// Only a regular file is read, moved aside or replaced: a folder or a link
// at the path stays as it is, and the file a link names too.
TEST_F(FileStoreTest, APathThatIsNoRegularFileIsLeftAlone) {
  const std::string victim = dir_ + "/victim.json";
  test::write_file(victim, "{broken");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    fs::remove_all(path_);
    if (link) {
      fs::create_symlink(victim, path_);
    } else {
      fs::create_directory(path_);
    }
    FileStore store(path_);
    auto state = store.load();
    ASSERT_FALSE(state);
    EXPECT_TRUE(state.error().message().starts_with("reading state file: " + path_ + " is not a regular file"))
        << state.error().message();
    EXPECT_TRUE(damaged_copies().empty());
    EXPECT_FALSE(store.save(State{}));
    EXPECT_EQ(link, fs::is_symlink(path_));
    EXPECT_EQ(test::read_file(victim), "{broken");
  }
}

TEST_F(FileStoreTest, DamagedFileThatCannotBeMovedAsideIsNeverOverwritten) {
  // The suffix pushes this name past the file-name limit, so the rename fails,
  // while "<name>.tmp" still fits.
  const std::string long_path = dir_ + "/" + std::string(240, 's');
  test::write_file(long_path, "{broken");
  test::LogCapture logs;
  FileStore store(long_path);
  ASSERT_FALSE(store.load());
  EXPECT_EQ(logs.with_message("Could not move damaged state file aside, saves will not replace it").size(), 1u);
  auto saved = store.save(State{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("writing temp state file: ")) << saved.error().message();
  EXPECT_EQ(test::read_file(long_path), "{broken");
}

TEST_F(FileStoreTest, FailingRawSectionWritesNothing) {
  FileStore store(path_);
  State good;
  good.fabrics = {{"f1", "South", ""}};
  ASSERT_TRUE(store.save(good));
  const std::string before = test::read_file(path_);

  State bad = good;
  bad.router_bgp = "{\"rtr-1\": tru}";
  auto saved = store.save(bad);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("marshaling state: ")) << saved.error().message();
  EXPECT_EQ(test::read_file(path_), before);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(FileStoreTest, OwnerOnlyEvenWithAWideLeftoverTempFile) {
  test::write_file(path_, "{}", 0644);
  test::write_file(path_ + ".tmp", "leftover", 0644);
  FileStore store(path_);
  ASSERT_TRUE(store.save(State{}));
  EXPECT_EQ(test::file_mode(path_), 0600u);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(FileStoreTest, WriteAndRenameFailuresKeepThePreviousDocument) {
  FileStore missing_dir("/proc/cvbgp-no-such-dir/state.json");
  auto no_dir = missing_dir.save(State{});
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().message().starts_with("writing temp state file: ")) << no_dir.error().message();

  fs::create_directory(path_);
  test::write_file(path_ + "/keep", "previous");
  FileStore store(path_);
  // A folder in the file's place is refused before anything is written.
  auto renamed = store.save(State{});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().message().starts_with("writing state file: " + path_ + " is not a regular file"))
      << renamed.error().message();
  EXPECT_EQ(test::read_file(path_ + "/keep"), "previous");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(FileStoreTest, ConcurrentSavesLeaveOneCompleteDocument) {
  FileStore store(path_);
  ASSERT_TRUE(store.save(State{}));
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::jthread reader([&] {
    while (!done) {
      State s;
      if (!decode_state(test::read_file(path_))) ++bad_reads;
    }
  });
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        State s;
        s.fabrics.assign(static_cast<std::size_t>(t + 1) * 50, bgp::Fabric{"f", "name", "description"});
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.save(s));
      });
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads, 0);
  auto last = store.load();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->fabrics.size() % 50, 0u);
}

}  // namespace
}  // namespace cvbgp::store
