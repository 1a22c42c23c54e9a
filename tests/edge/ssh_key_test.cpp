// The monitoring key: its file name from the short name, the short names
// that cannot name a file, and the step a failure names.
#include "edge/ssh_key.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace cvbgp::edge {
namespace {

// Generates keys below a scratch directory and checks the file path, the Junos text and the
// directory's permissions, then two ways to fail: a short name that is refused and a directory
// that cannot be created. Errors come back in the result, so each test checks the pair before
// reading it.
TEST(SshKey, TheShortNameNamesTheFileInLowerCaseAndTheTextAsWritten) {
  test::ScratchDir dir;
  // Neither level exists yet, so the parent folder has to be created as well.
  const auto key_dir = (dir.path() / "nested" / "keys").string();
  auto pair = generate_ssh_key(key_dir, "POP1");
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(pair->private_key_path, key_dir + "/cv-bgp-pop1.key");
  EXPECT_EQ(pair->junos_config, backbone_key_junos_text("POP1", pair->public_key));
  std::istringstream lines(pair->junos_config);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // The first line is read only to reach this one. The text keeps "POP1" while the file name above
  // has "pop1".
  EXPECT_EQ(second, "# SSH Key for CV BGP Tool - POP1");
  // The mask drops the set-id and sticky bits; what remains must be 0700, since the folder holds
  // private keys.
  EXPECT_EQ(std::filesystem::status(key_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(SshKey, ShortNamesThatAreNoPlainWordAreRefusedBeforeAnythingIsWritten) {
  test::ScratchDir dir;
  // A slash or ".." could lead out of the key directory, and a line break would split the comment
  // line in the Junos text.
  for (const char* name : {"", "..", "../etc/x", "a/b", "pop 1", ".hidden", "pop\n1"}) {
    auto pair = generate_ssh_key((dir.path() / "keys").string(), name);
    ASSERT_FALSE(pair) << name;
    EXPECT_NE(pair.error().message().find("cannot name a key file"), std::string::npos) << pair.error().message();
  }
  // Even the folder is absent, so the name is checked before the directory is created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "keys"));
}

TEST(SshKey, AKeyDirectoryThatCannotBeMadeNamesTheStep) {
  test::ScratchDir dir;
  // A regular file as the parent makes the creation fail whatever rights the test runs with, which
  // a permission bit would not do for root.
  std::ofstream(dir.path() / "file") << "x";
  auto pair = generate_ssh_key((dir.path() / "file" / "keys").string(), "pop1");
  ASSERT_FALSE(pair);
  EXPECT_TRUE(pair.error().message().starts_with("create key dir: ")) << pair.error().message();
}

}  // namespace
}  // namespace cvbgp::edge
