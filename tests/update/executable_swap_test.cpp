// The executable swap against a fetch of planted pieces: what is put in
// place, and that every failure leaves the running file and no "<exe>.new".
#include "update/executable_swap.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::update {
namespace {

// Runs swap_executable against a small file in a scratch folder that plays the running program,
// and run_version_check on its own at the end. serving() builds a Fetch that pushes pieces into
// the sink it is given and then returns a digest or an error, so a test can plant a failure at a
// chosen stage. The results are read back from disk as well as from the returned value. The
// downloads are real shell scripts because the swap executes a new file before it puts it in
// place.
std::string swap_test_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keeps the nine permission bits, so the file type that st_mode also holds does not disturb the
// comparison with 0755.
unsigned swap_test_mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Streams `pieces` and answers `source_digest`; `error` set: fails after them.
Fetch serving(std::vector<std::string> pieces, std::string source_digest, std::string error = {}) {
  // Captures by copy, because the returned Fetch is called long after this function's arguments
  // are gone.
  return [=](const PieceSink& sink) -> base::Result<std::string> {
    // A sink answers false when it wants no more; the fetch has to stop there and report it.
    for (const auto& p : pieces)
      if (!sink(p)) return base::fail("stopped by the sink");
    if (!error.empty()) return base::fail("{}", error);
    return source_digest;
  };
}

class ExecutableSwap : public ::testing::Test {
 protected:
  ExecutableSwap() {
    std::ofstream(exe_, std::ios::binary) << "old executable";
    ::chmod(exe_.c_str(), 0755);
  }
  SwapPlan plan(const std::string& sha) const { return {.executable = exe_, .expected_sha256 = sha}; }
  void expect_untouched(const std::string& what) const {
    EXPECT_EQ(swap_test_slurp(exe_), "old executable") << what;
    EXPECT_FALSE(std::filesystem::exists(exe_ + ".new")) << what;
  }

  test::ScratchDir dir_;
  // Has to stay below dir_: members are initialised in the order written, and this path is built
  // from the folder.
  std::string exe_ = dir_ / "cv-bgp";
  // Prints a line that begins with "cv-bgp", which the self-test asks for; without it no swap here
  // could succeed.
  const std::string good_ = "#!/bin/sh\necho 'cv-bgp 9.9.9 (built test)'\n";
};

TEST_F(ExecutableSwap, AVerifiedDownloadReplacesTheExecutable) {
  const std::string sha = crypto::sha256_hex(good_);
  // A leftover of an earlier attempt is not reused.
  std::ofstream(exe_ + ".new") << "leftover";
  // The three pieces join to exactly good_. The empty one in the middle must not be taken for the
  // end of the download.
  auto swapped = swap_executable(plan(sha), serving({"#!/bin/sh\n", "", "echo 'cv-bgp 9.9.9 (built test)'\n"}, sha));
  ASSERT_TRUE(swapped) << swapped.error().error.message();
  EXPECT_EQ(swapped->bytes, good_.size());
  EXPECT_EQ(swapped->sha256, sha);
  EXPECT_EQ(swap_test_slurp(exe_), good_);
  // A file freshly written by a plain stream would not be executable, so the mode has to be set
  // along the way.
  EXPECT_EQ(swap_test_mode(exe_), 0755u);
  EXPECT_FALSE(std::filesystem::exists(exe_ + ".new"));
}

TEST_F(ExecutableSwap, WithoutARequiredSourceDigestOnlyTheExpectedOneCounts) {
  const std::string sha = crypto::sha256_hex(good_);
  auto p = plan(sha);
  // With this off an empty source digest is accepted. Under the default plan the same answer is a
  // checksum mismatch, as a row of the next test shows.
  p.require_source_digest = false;
  auto swapped = swap_executable(p, serving({good_}, ""));
  ASSERT_TRUE(swapped) << swapped.error().error.message();
  EXPECT_EQ(swap_test_slurp(exe_), good_);
}

// Each row breaks one stage (fetch, digest or self-test) and leaves the earlier ones intact. The
// rows share one old executable, which works because each has to leave it unchanged.
TEST_F(ExecutableSwap, EveryFailureLeavesTheRunningExecutable) {
  const std::string sha = crypto::sha256_hex(good_);
  const std::string other = crypto::sha256_hex("something else");
  const std::string failing = "#!/bin/sh\nexit 3\n";
  const std::string silent = "#!/bin/sh\nexit 0\n";
  // Created by the `telling` script if it is ever run. That script is served with a digest that is
  // not its own, so finding this file at the end would mean that it was executed before its
  // checksum was verified.
  const std::string marker = dir_ / "ran";
  const std::string telling = "#!/bin/sh\ntouch '" + marker + "'\n";
  struct Case {
    const char* name;
    std::string expected_sha;
    Fetch fetch;
    std::string error;
    bool fetch_failed;
    // The digest the download failed to match: the plan's in one row, the source's in another, and
    // empty where the source gave none.
    std::string mismatch_expected;  // with "checksum mismatch"
  };
  const Case cases[] = {
      {"the fetch fails after some pieces", sha, serving({"#!/bin/sh\n"}, sha, "download returned 404"),
       "download returned 404", true, ""},
      {"another expected digest", other, serving({good_}, sha), "checksum mismatch", false, other},
      {"another source digest", sha, serving({good_}, other), "checksum mismatch", false, other},
      {"no source digest", sha, serving({good_}, ""), "checksum mismatch", false, ""},
      {"a script with the wrong digest", other, serving({telling}, other), "checksum mismatch", false, other},
      {"the self-test fails", crypto::sha256_hex(failing), serving({failing}, crypto::sha256_hex(failing)),
       "binary self-test failed: exit status 3", false, ""},
      {"a script that exits 0 without the version line", crypto::sha256_hex(silent),
       serving({silent}, crypto::sha256_hex(silent)),
       "binary self-test failed: its -version output does not begin with \"cv-bgp\"", false, ""},
  };
  for (const auto& c : cases) {
    auto swapped = swap_executable(plan(c.expected_sha), c.fetch);
    ASSERT_FALSE(swapped) << c.name;
    EXPECT_EQ(swapped.error().error.message(), c.error) << c.name;
    EXPECT_EQ(swapped.error().fetch_failed, c.fetch_failed) << c.name;
    if (c.error == "checksum mismatch") {
      EXPECT_EQ(swapped.error().expected, c.mismatch_expected) << c.name;
      EXPECT_FALSE(swapped.error().actual.empty()) << c.name;
    }
    expect_untouched(c.name);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ExecutableSwap, AFolderInTheWayOfTheNewFileStopsTheDownload) {
  // A folder with something in it does not go away with a plain remove, so clearing a leftover
  // cannot make room for the new file.
  std::filesystem::create_directories(exe_ + ".new/inside");
  bool more_taken = false;
  Fetch fetch = [&](const PieceSink& sink) -> base::Result<std::string> {
    if (sink("first")) more_taken = true;
    // Ignores the sink's refusal and returns the right digest, as if the download had worked. The
    // swap still has to report the file error it met itself.
    return crypto::sha256_hex("first");
  };
  auto swapped = swap_executable(plan(crypto::sha256_hex("first")), fetch);
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().error.message().starts_with("create temp file: ")) << swapped.error().error.message();
  EXPECT_FALSE(more_taken);
  // expect_untouched() does not fit here, since the test itself put something at "<exe>.new".
  EXPECT_EQ(swap_test_slurp(exe_), "old executable");
}

TEST_F(ExecutableSwap, ADownloadPastTheCapIsStoppedBeforeItsDigestIsChecked) {
  // 512 shifted left by 20 is 536,870,912 bytes, or 512 MiB; a plan has this cap when nothing else
  // is set.
  EXPECT_EQ(plan("").max_bytes, 512ull << 20);  // what an edge's self-update gets
  const std::string sha = crypto::sha256_hex(good_);
  auto p = plan(sha);
  p.max_bytes = good_.size() - 1;
  std::size_t offered = 0, taken = 0;
  Fetch fetch = [&](const PieceSink& sink) -> base::Result<std::string> {
    // One byte per piece shows the exact point of refusal: good_ has 43 bytes and the cap is 42,
    // so 42 pieces are taken and the 43rd is offered but refused.
    for (char c : good_) {
      ++offered;
      if (!sink(std::string_view(&c, 1))) return base::fail("stopped by the sink");
      ++taken;
    }
    return sha;
  };
  auto swapped = swap_executable(p, fetch);
  ASSERT_FALSE(swapped);
  // The swap's own reason replaces the fetch's "stopped by the sink", and fetch_failed stays false
  // because the sink ended the download.
  EXPECT_EQ(swapped.error().error.message(), fmt::format("download larger than {} bytes", good_.size() - 1));
  EXPECT_FALSE(swapped.error().fetch_failed);
  EXPECT_EQ(taken, good_.size() - 1);
  EXPECT_EQ(offered, good_.size());  // stopped at the first piece past the cap
  expect_untouched("past the cap");
}

TEST_F(ExecutableSwap, ARenameThatFailsLeavesNoNewFile) {
  std::filesystem::remove(exe_);
  std::filesystem::create_directories(exe_ + "/inside");  // nothing can be renamed over a full folder
  const std::string sha = crypto::sha256_hex(good_);
  auto swapped = swap_executable(plan(sha), serving({good_}, sha));
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().error.message().starts_with("rename failed: ")) << swapped.error().error.message();
  EXPECT_TRUE(std::filesystem::is_directory(exe_));
  // By the time of the rename the digest and the self-test have passed, so a complete new file
  // exists and has to be cleared away.
  EXPECT_FALSE(std::filesystem::exists(exe_ + ".new"));
}

TEST(VersionCheck, TellsHowTheProgramEndedAndWhatItSaid) {
  test::ScratchDir dir;
  struct Case {
    const char* name;
    std::string script;  // empty: no such file
    std::string error;   // empty: passes
  };
  // The first script exits 9 unless its argument is exactly -version, which proves what the check
  // passes. The second writes 300,000 bytes, more than the 65,536 a Linux pipe holds by default,
  // so it would block if nobody read on. The "exit 4" script prints nothing either, yet its status
  // is reported and not the missing version line.
  const Case cases[] = {
      {"version line", "#!/bin/sh\n[ \"$1\" = -version ] && echo 'cv-bgp 1.2.3 (built x)' && exit 0\nexit 9\n", ""},
      // Only the start counts; a long tail is read, not waited on.
      {"long output", "#!/bin/sh\necho 'cv-bgp 1.2.3'\nhead -c 300000 /dev/zero\n", ""},
      {"silent exit 0", "#!/bin/sh\nexit 0\n", "its -version output does not begin with \"cv-bgp\""},
      {"another program", "#!/bin/sh\necho 'GNU bash, version 5.2'\n",
       "its -version output does not begin with \"cv-bgp\""},
      {"version line on stderr", "#!/bin/sh\necho 'cv-bgp 1.2.3' >&2\n",
       "its -version output does not begin with \"cv-bgp\""},
      {"exit 4", "#!/bin/sh\nexit 4\n", "exit status 4"},
      {"no file", "", "exit status 127 (could not be run)"},
      {"killed", "#!/bin/sh\nkill -9 $$\n", "killed by signal 9"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    if (!c.script.empty()) {
      std::ofstream(path) << c.script;
      ::chmod(path.c_str(), 0755);
    }
    auto ran = run_version_check(path, std::chrono::seconds(30));
    if (c.error.empty()) {
      EXPECT_TRUE(ran) << c.name << ": " << ran.error().message();
    } else {
      ASSERT_FALSE(ran) << c.name;
      EXPECT_EQ(ran.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace cvbgp::update
