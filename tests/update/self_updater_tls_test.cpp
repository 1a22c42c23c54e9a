// The self-updater through the real HTTP client to a TLS channel whose CA
// the test made: the pinned CA is the only one trusted, and a redirect to
// plain http is not followed.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "crypto/digest.hpp"
#include "support/fake_release.hpp"
#include "support/http_stub.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_ca.hpp"
#include "update/self_updater.hpp"

namespace cvbgp::update {
namespace {

// The tests run a self-updater against local TLS servers and check what ends up on disk. The
// fixture makes two certificate authorities and a small file that stands for the installed
// program; publish fills a server with a version, a binary and its checksum, and make builds an
// updater bound to that server and one CA file. A test publishes first, then calls check_now,
// which returns its outcome directly, and then reads back the files and the servers' request
// counts.
std::string tls_test_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SelfUpdaterTls : public ::testing::Test {
 protected:
  // The two directories must exist before each CA is made in its own, which keeps their files
  // apart. The file at exe_ gets known text, so a later read shows whether it was replaced.
  SelfUpdaterTls() {
    std::filesystem::create_directory(dir_ / "ca");
    std::filesystem::create_directory(dir_ / "other");
    ca_ = test::TestCa::make(dir_ / "ca");
    other_ = test::TestCa::make(dir_ / "other");
    std::ofstream(exe_, std::ios::binary) << "the running build";
    ::chmod(exe_.c_str(), 0755);
  }

  std::shared_ptr<SelfUpdater> make(const test::HttpStub& stub, const std::string& ca_file) {
    UpdaterEnvironment env;
    env.clock = &clock_;
    // Records the unit name instead of restarting anything. The lambda holds this, and env.clock
    // points into the fixture, so an updater must not outlive the fixture.
    env.start_restart = [this](const std::string& unit) -> base::Result<void> {
      restarted_ = unit;
      return {};
    };
    env.reexec = [](const std::string&) { return base::Error("not in tests"); };
    return std::make_shared<SelfUpdater>(
        Options{.channel_url = stub.url("/stable"), .binary_path = exe_, .ca_file = ca_file}, "1.8.2",
        std::make_shared<http::CurlClient>(), io_.get_executor(), pool_, std::move(env));
  }

  // The digest is computed from the same bytes that are served, so the checksum matches whatever
  // the caller passes in. Its line has the sha256sum layout: hex digest, two spaces, file name.
  void publish(test::HttpStub& stub, const std::string& bytes) {
    const test::HttpStub::Headers octets{{"Content-Type", "application/octet-stream"}};
    stub.on("GET", "/stable/version.txt", {.status = 200, .body = "2.0.0\n", .headers = octets});
    stub.on("GET", "/stable/cv-bgp-linux-amd64", {.status = 200, .body = bytes, .headers = octets});
    stub.on("GET", "/stable/cv-bgp-linux-amd64.sha256",
            {.status = 200, .body = crypto::sha256_hex(bytes) + "  cv-bgp-linux-amd64\n", .headers = octets});
  }

  test::ScratchDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialized in declaration
  // order.
  std::string exe_ = dir_ / "cv-bgp";
  test::TestCa ca_;
  test::TestCa other_;
  test::ManualClock clock_;
  boost::asio::io_context io_;
  base::WorkerPool pool_{1};
  std::string restarted_;
  base::Context ctx_ = base::Context::background();
};

TEST_F(SelfUpdaterTls, InstallsFromAChannelThatThePinnedCaVouchesFor) {
  test::HttpStub stub(test::HttpStub::Tls{.cert_file = ca_.cert_file, .key_file = ca_.key_file});
  const std::string fresh = test::fake_release_bytes("version 2.0.0");
  publish(stub, fresh);
  auto result = make(stub, ca_.ca_file)->check_now(ctx_);
  ASSERT_TRUE(result) << result.error().error.message();
  EXPECT_TRUE(result->update_applied);
  EXPECT_EQ(tls_test_slurp(exe_), fresh);
  // The replaced build is kept beside the new one, under the same path plus ".previous".
  EXPECT_EQ(tls_test_slurp(exe_ + ".previous"), "the running build");
}

TEST_F(SelfUpdaterTls, UntrustedServersAndRedirectsToHttpAreRefusedBeforeAnyBinary) {
  // A server whose certificate another CA signed.
  test::HttpStub stranger(test::HttpStub::Tls{.cert_file = other_.cert_file, .key_file = other_.key_file});
  // This channel is complete, so the certificate's signer is what stops the update, not an absent
  // file.
  publish(stranger, test::fake_release_bytes("version 2.0.0"));
  // A channel that sends the client to plain http.
  test::HttpStub redirecting(test::HttpStub::Tls{.cert_file = ca_.cert_file, .key_file = ca_.key_file});
  test::HttpStub plain;
  // The redirect target would also serve a full release, so a client that followed it would find a
  // version there.
  publish(plain, test::fake_release_bytes("version 2.0.0"));
  redirecting.on("GET", "/stable/version.txt",
                 {.status = 302, .headers = {{"Location", plain.url("/stable/version.txt")}}});

  struct Case {
    std::string what;
    test::HttpStub& stub;
    std::string error_part;
  } cases[] = {
      {"another CA", stranger, "SSL"},
      {"redirect to http", redirecting, "redirect to another origin not followed"},
  };
  // Both cases pin ca_. The stranger's certificate comes from other_, while the redirecting server
  // passes the TLS check and answers 302. The message prefix places both failures at the version
  // read, the step before any download.
  for (const auto& c : cases) {
    auto result = make(c.stub, ca_.ca_file)->check_now(ctx_);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().error.message().starts_with("reading channel version: ")) << c.what;
    EXPECT_NE(result.error().error.message().find(c.error_part), std::string::npos)
        << c.what << ": " << result.error().error.message();
    EXPECT_EQ(c.stub.count("GET", "/stable/cv-bgp-linux-amd64"), 0u) << c.what;
  }
  EXPECT_EQ(plain.requests().size(), 0u);
  EXPECT_EQ(tls_test_slurp(exe_), "the running build");
  EXPECT_TRUE(restarted_.empty());
}

}  // namespace
}  // namespace cvbgp::update
