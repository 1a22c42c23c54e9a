// The release directory: the index read for listing and for a change, its
// writing, and which names may open a release file.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "api/releases/release_store.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api::releases {
namespace {

// Binary mode keeps the bytes as they are on disk, which the exact text checks rely on.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Members are built in the order they are declared: the scratch directory first, then the path
// inside it, then the store, whose constructor already works on that path. Reordering them would
// break this.
class ReleaseStoreTest : public ::testing::Test {
 protected:
  // Creates the parent directories first, because the platform directories are not there until
  // something is written to them.
  void write(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }
  test::ScratchDir scratch;
  // The path is two levels below the scratch directory, so the store has to create the parent as
  // well.
  std::string dir = (scratch.path() / "state" / "deployer-releases").string();
  ReleaseStore store{dir};
};

TEST_F(ReleaseStoreTest, MakesItsDirectoryAndLaysOutTheFiles) {
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(store.index_path(), dir + "/index.json");
  EXPECT_EQ(store.bin_path("linux-x86_64", "3"), dir + "/linux-x86_64/3.bin");
  EXPECT_EQ(store.installer_path("linux-x86_64", "3"), dir + "/linux-x86_64/3.installer");
}

// A second store on the same directory stands for a restart. Its constructor removes the .body-
// and .part- files and must leave a file with another name alone.
TEST_F(ReleaseStoreTest, LeftoversOfCutUploadsGoAtStart) {
  write(std::filesystem::path(dir) / ".body-abc123", "spooled");
  write(std::filesystem::path(dir) / ".part-def456", "part");
  write(std::filesystem::path(dir) / "notes.txt", "kept");
  ReleaseStore again(dir);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / ".body-abc123"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / ".part-def456"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "notes.txt"));
}

// The three readers differ in how they report trouble. load gives an empty list for both a missing
// and a damaged index, and load_listed gives no value for both. load_for_change accepts a missing
// index as empty but fails on a damaged one, because saving over it would lose the entries it
// still holds.
TEST_F(ReleaseStoreTest, AMissingIndexIsEmptyButADamagedOneIsNoBaseForAChange) {
  EXPECT_TRUE(store.load().empty());
  EXPECT_FALSE(store.load_listed());
  auto fresh = store.load_for_change();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->empty());

  // One case each for JSON cut off midway, an object where the list should be, and a list whose
  // element is not an object.
  for (const std::string damaged : {"[{\"platform\": ", "{\"platform\": \"x\"}", "[1]"}) {
    write(store.index_path(), damaged);
    EXPECT_TRUE(store.load().empty()) << damaged;
    EXPECT_FALSE(store.load_listed()) << damaged;
    auto change = store.load_for_change();
    ASSERT_FALSE(change) << damaged;
    EXPECT_TRUE(change.error().message().starts_with("release index unreadable: ")) << change.error().message();
  }
  // A directory in place of the index exists but cannot be read as a file, so it must count as
  // damaged and not as missing.
  std::filesystem::remove(store.index_path());
  std::filesystem::create_directory(store.index_path());  // unreadable as a file
  EXPECT_FALSE(store.load_for_change());
}

TEST_F(ReleaseStoreTest, SaveWritesAnIndentedListWithMode0644) {
  DeployerRelease r;
  r.platform = "linux-x86_64";
  r.version = "1";
  r.sha256 = std::string(64, 'a');
  r.size = 3;
  std::vector<DeployerRelease> entries{r};
  ASSERT_TRUE(store.save(entries));
  struct stat st {};
  ASSERT_EQ(::stat(store.index_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string text = slurp(store.index_path());
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"platform\": \"linux-x86_64\",")) << text;
  // No temporary file may be left beside the index after a successful save.
  EXPECT_FALSE(std::filesystem::exists(store.index_path() + ".tmp"));
  auto back = store.load_listed();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, entries);

  // An empty list is written as [] and read back as a present but empty value, unlike a missing
  // index, for which load_listed has no value.
  ASSERT_TRUE(store.save({}));
  EXPECT_EQ(slurp(store.index_path()), "[]");
  auto none = store.load_listed();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(ReleaseStoreTest, OnlyNamesThatMatchThePatternsOpenAFile) {
  write(store.bin_path("linux-x86_64", "1"), "bin");
  write(store.installer_path("linux-x86_64", "1"), "inst");
  // Files a crafted name would reach, if it were ever joined into a path.
  write(scratch.path() / "state" / "x.bin", "outside");
  // These files exist so that a refusal below comes from the name check and not from a missing
  // file. Version ".hidden" would reach .hidden.bin, and version "." would reach ..bin.
  write(std::filesystem::path(dir) / "linux-x86_64" / ".hidden.bin", "hidden");
  write(std::filesystem::path(dir) / "linux-x86_64" / "..bin", "dots");

  auto ok = store.open_bin("linux-x86_64", "1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size, 3u);
  EXPECT_EQ(ok->path, store.bin_path("linux-x86_64", "1"));
  EXPECT_TRUE(store.open_installer("linux-x86_64", "1"));

  struct Case {
    std::string platform, version;
  };
  // Platform ".." with version "x", and version "../../x" under linux-x86_64, would both resolve
  // to state/x.bin outside the store. The rest break the name patterns: a slash, a leading dot or
  // dash, an upper-case or one-letter platform, or an empty part.
  const std::vector<Case> refused = {
      {"..", "x"},          {"linux-x86_64", "../../x"}, {"linux-x86_64", ".hidden"}, {"linux-x86_64", "."},
      {"a/b", "1"},         {"linux-x86_64", "1/2"},     {".linux", "1"},             {"Linux", "1"},
      {"l", "1"},           {"linux-x86_64", ""},        {"linux-x86_64", "-x"},      {"", "1"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(store.open_bin(c.platform, c.version)) << c.platform << " " << c.version;
    EXPECT_FALSE(store.open_installer(c.platform, c.version)) << c.platform << " " << c.version;
  }
  EXPECT_FALSE(store.open_bin("linux-x86_64", "2"));  // well formed, no file
}

}  // namespace
}  // namespace cvbgp::api::releases
