// The restart's last resort, for real: in a forked child whose PATH holds no
// systemctl, restart() replaces the child's image with the installed build
// (a helper that records what it was started with), keeping the child's
// argument list and environment.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/fake_release.hpp"
#include "support/scratch_dir.hpp"
#include "update/own_process.hpp"
#include "update/self_updater.hpp"

extern char** environ;

namespace cvbgp::update {
namespace {

std::string reexec_test_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SelfUpdaterReexec, WithoutSystemctlTheChildBecomesTheNewBuildWithItsOwnArgumentsAndEnvironment) {
  test::ScratchDir dir;
  const std::string exe = dir / "cv-bgp";
  std::ofstream(exe, std::ios::binary) << test::fake_release_bytes("version 2.0.0");
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  std::filesystem::create_directory(dir / "empty-bin");
  const std::string record = dir / "record";
  const std::string expected = dir / "expected";

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("PATH", (dir / "empty-bin").c_str(), 1);
    ::setenv("CVBGP_FAKE_RELEASE_RECORD", record.c_str(), 1);
    {
      std::ofstream out(expected, std::ios::binary);
      auto args = own_arguments();
      if (!args) ::_exit(3);
      for (const auto& a : *args) out << a << "\n";
      out << "--\n";
      for (char** e = environ; *e; ++e) out << *e << "\n";
      out << "--\n";
    }
    boost::asio::io_context io;
    base::WorkerPool pool(1);
    SelfUpdater updater(Options{.channel_url = "https://channel.test", .binary_path = exe}, "1.8.2", nullptr,
                        io.get_executor(), pool);
    updater.restart();
    ::_exit(4);  // restart() returns only when the image was not replaced
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child was not replaced by the new build";
  const std::string want = reexec_test_slurp(expected);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(reexec_test_slurp(record), want);
}

}  // namespace
}  // namespace cvbgp::update
