// The daemon's manual self-update, run from a copy of the executable in the
// test's folder against a TLS release channel whose CA the test made, with a
// fake "systemctl" first on PATH that records its arguments and the time.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "crypto/digest.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/fake_release.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Binary mode keeps an executable's bytes unchanged for comparison. A file that can't be opened
// gives an empty string rather than an error, so the test can poll for the call log before the
// script has created it.
std::string self_update_text_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wall-clock seconds since the Unix epoch, the same scale as the "date +%s.%N" stamp the fake
// systemctl writes. A steady clock could not be compared with that stamp.
double self_update_wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The built daemon's own version, as -version prints it.
std::string running_version() {
  std::string out, err;
  Process::run({.args = {daemon_path(), "-version"}}, &out, &err, std::chrono::seconds(30));
  // "cv-bgp <version> (built <time>)"
  auto start = out.find(' ') + 1;
  // For "cv-bgp 1.2.3 (built x)", start is 7 and " (built" is found at 12, so five characters,
  // "1.2.3", are returned.
  return out.substr(start, out.find(" (built") - start);
}

class DaemonSelfUpdate : public ::testing::Test {
 protected:
  // Lays out everything start() refers to: the CA, the TLS channel, the fake systemctl and the
  // copied executable. The channel has no answers yet; each test adds its own.
  DaemonSelfUpdate() {
    std::filesystem::create_directories(dir.path() + "/ca");
    std::filesystem::create_directories(bin());
    ca = TestCa::make(dir.path() + "/ca");
    channel = std::make_unique<HttpStub>(HttpStub::Tls{.cert_file = ca.cert_file, .key_file = ca.key_file});
    std::ofstream script(bin() + "/systemctl");
    // Each run appends one line, the time followed by the arguments, so a second call would not
    // erase the first.
    script << "#!/bin/sh\necho \"$(/bin/date +%s.%N) $*\" >> '" << calls() << "'\n";
    script.close();
    // A file made through ofstream has no execute permission, and without it the script could not
    // be run as a command.
    std::filesystem::permissions(bin() + "/systemctl", std::filesystem::perms(0755));
    std::filesystem::copy_file(daemon_path(), copy());
  }

  // Port 0 in the admin address lets the system choose a free port. The sign-in at the end fills
  // admin_port and cookie, which call() needs, so start() has to come before any call().
  void start() {
    const std::string yaml = fmt::format(
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {7}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "oauth:\n  client_id: {0}\n  client_secret: {1}\n  auth_url: {2}\n  token_url: {3}\n  userinfo_url: {4}\n"
        "update:\n  channel_url: {5}\n  ca_file: {6}\n",
        provider.options().client_id, provider.options().client_secret, provider.auth_url(), provider.token_url(),
        provider.userinfo_url(), channel->url("/stable"), ca.ca_file,
        CaseLoopback(LoopbackNet::kCmdSelfUpdate).address(1));
    auto env = daemon_files(dir);
    env["PATH"] = bin() + ":/usr/bin:/bin";
    // Runs the copy, so that the file an update replaces is the one in the test's folder and the
    // built daemon stays intact for running_version() and other tests.
    daemon = std::make_unique<Process>(
        Process::Options{.args = {copy(), "-config", dir.write("config.yaml", yaml)}, .env = env});
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  void TearDown() override {
    if (daemon) expect_clean_central_exit(*daemon, admin_port, {provider.options().client_secret});
  }

  std::string bin() const { return dir.path() + "/bin"; }
  std::string calls() const { return dir.path() + "/systemctl-calls"; }
  std::string copy() const { return dir.path() + "/cv-bgp"; }

  // With no answer the result is status 0 and a null body, besides the recorded failure. A body
  // that isn't JSON gives a discarded value instead of an exception.
  std::pair<int, Json> call(std::string_view method, std::string_view target) {
    HttpConnection c(admin_port);
    auto r = c.request(method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}}, "");
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }

  void publish(const std::string& version, const std::string& bytes) {
    const HttpStub::Headers octets{{"Content-Type", "application/octet-stream"}};
    channel->on("GET", "/stable/version.txt", {.status = 200, .body = version + "\n", .headers = octets});
    channel->on("GET", "/stable/cv-bgp-linux-amd64", {.status = 200, .body = bytes, .headers = octets});
    // The digest is computed from the same bytes that are served, so the checksum file and the
    // binary agree whatever a test publishes.
    channel->on("GET", "/stable/cv-bgp-linux-amd64.sha256",
                {.status = 200, .body = crypto::sha256_hex(bytes) + "  cv-bgp-linux-amd64\n", .headers = octets});
  }

  OAuthProvider provider;
  TempDir dir;
  TestCa ca;
  std::unique_ptr<HttpStub> channel;
  std::uint16_t admin_port = 0;
  std::string cookie;
  // Declared last and so destroyed first, before the channel, the provider and the folder that the
  // process uses.
  std::unique_ptr<Process> daemon;
};

TEST_F(DaemonSelfUpdate, ManualUpdateReportsInstallsAndRestartsShortlyAfter) {
  start();
  const std::string original = self_update_text_of(copy());

  // The channel has no version file.
  auto [down_status, down] = call("POST", "/api/system/update");
  EXPECT_EQ(down_status, 502);
  EXPECT_EQ(down["error"], "reading channel version: " + channel->url("/stable/version.txt") + " returned status 404");
  EXPECT_EQ(down["running_version"], running_version());

  // The channel holds this very build.
  channel->on("GET", "/stable/version.txt", {.status = 200, .body = running_version() + "\n"});
  auto [same_status, same] = call("POST", "/api/system/update");
  ASSERT_EQ(same_status, 200) << same.dump();
  EXPECT_EQ(same["up_to_date"], true);
  EXPECT_EQ(same["update_applied"], false);
  // An equal version ends the update before any download: the binary was never requested.
  EXPECT_EQ(channel->count("GET", "/stable/cv-bgp-linux-amd64"), 0u);

  // A new build.
  const std::string fresh = fake_release_bytes("version 99.0.0");
  publish("99.0.0", fresh);
  // Taken before the request, while `answered` is taken after it; the two times bracket the update
  // and are compared with the restart's stamp below.
  const double sent = self_update_wall_seconds();
  auto [applied_status, applied] = call("POST", "/api/system/update");
  const double answered = self_update_wall_seconds();
  ASSERT_EQ(applied_status, 200) << applied.dump() << daemon->err();
  EXPECT_EQ(applied["update_applied"], true);
  EXPECT_EQ(applied["channel_version"], "99.0.0");
  EXPECT_EQ(self_update_text_of(copy()), fresh);
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole executables.
  EXPECT_TRUE(self_update_text_of(copy() + ".previous") == original);
  struct stat st {};
  ASSERT_EQ(::stat(copy().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The restart is issued after the answer, so its record has to be waited for.
  ASSERT_TRUE(eventually([&] { return !self_update_text_of(calls()).empty(); }, 10s)) << daemon->err();
  const auto line = self_update_text_of(calls());
  const auto space = line.find(' ');
  // From "1000.5 restart cv-bgp", the part before the first space becomes 1000.5 and the rest of
  // the line is the arguments.
  const double at = std::stod(line.substr(0, space));
  EXPECT_EQ(line.substr(space + 1, line.find('\n') - space - 1), "restart cv-bgp");
  EXPECT_GE(at, answered);
  // With sent at 100.0 and answered at 100.3, a restart at 101.2 passes the check above but fails
  // here, since only 1.2 s have gone by; one at 102.0 passes both.
  EXPECT_GE(at - sent, 1.5);

  auto [status_code, status] = call("GET", "/api/status");
  ASSERT_EQ(status_code, 200);
  // Three update calls were made, and the one that failed with 502 counts too.
  EXPECT_EQ(status["update"]["checks"], 3);
  EXPECT_EQ(status["update"]["channel_version"], "99.0.0");
  EXPECT_EQ(status["update"]["running_version"], running_version());
  EXPECT_EQ(status["update"]["channel_url"], channel->url("/stable"));
  // The configuration sets neither `enabled` nor an interval, so these are the defaults, and a
  // manual update works while `enabled` is false.
  EXPECT_EQ(status["update"]["enabled"], false);
  EXPECT_EQ(status["update"]["interval_seconds"], 300);
  // The first call's error is gone once later checks have succeeded.
  EXPECT_FALSE(status["update"].contains("last_error"));
}

}  // namespace
}  // namespace cvbgp::test
