#include "junos/client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "junos/address.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/log_capture.hpp"
#include "support/program_output.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::junos {
namespace {

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add_account({.user = "ops", .password = "ops-pw"});
    router.add_account({.user = "root", .password = "root-pw"});
    router.add_account({.user = "Root", .password = "root-pw"});
  }
  ClientConfig config(std::string user = "ops", std::string password = "ops-pw") {
    return {.host = "127.0.0.1", .port = router.port(), .username = user, .password = password};
  }
  // A key pair made by ssh-keygen; returns the private-key path and authorises it for `user`.
  std::string make_key(const std::string& user, const std::string& options, const std::string& name) {
    auto path = dir / name;
    auto made = test::program_output(fmt::format("ssh-keygen -q {} -N '' -C '' -f {} && cat {}.pub", options, path, path));
    EXPECT_EQ(made.status, 0);
    std::string line = made.out.substr(0, made.out.find_last_not_of(" \n") + 1);
    router.add_account({.user = user, .authorized_keys = {line}});
    return path;
  }

  test::FakeRouter router;
  test::ScratchDir dir;
};

TEST_F(ClientTest, CommandsShareOneConnectionWithAChannelEach) {
  Client client(config());
  auto first = client.run_command("show version");
  ASSERT_TRUE(first.ok()) << first.error->message();
  EXPECT_TRUE(first.output.starts_with("Hostname: mx-fra1\n"));
  EXPECT_TRUE(client.run_command("show system uptime").ok());
  EXPECT_TRUE(client.run_command("show system alarms").ok());
  EXPECT_EQ(router.connections(), 1);
  EXPECT_EQ(router.channels(), 3);
  EXPECT_EQ(router.commands(), (std::vector<std::string>{"show version", "show system uptime", "show system alarms"}));
}

// TCP_NODELAY of this process's sockets connected to 127.0.0.1:`port`.
std::vector<int> client_test_nodelay_to(std::uint16_t port) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
    int on = 0;
    socklen_t size = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0) out.push_back(on);
  }
  return out;
}

TEST_F(ClientTest, SessionSendsWithoutWaitingForAcks) {
  // Nagle's algorithm against delayed ACKs costs every small command packet.
  Client client(config());
  ASSERT_TRUE(client.run_command("show version").ok());
  EXPECT_EQ(client_test_nodelay_to(router.port()), std::vector<int>{1});
}

TEST_F(ClientTest, ExitStatusAndStandardErrorDecideTheResult) {
  struct {
    const char* what;
    test::FakeRouter::Reply reply;
    std::optional<std::string> error;
  } cases[] = {
      {"failed with stderr", {"partial\n", "boom\n", 1}, "command error: boom\n"},
      {"failed without stderr", {"partial\n", "", 1}, std::nullopt},
      {"succeeded with stderr", {"fine\n", "warning: noise\n", 0}, std::nullopt},
      {"no exit status with stderr", {"cut\n", "lost\n", std::nullopt}, "command error: lost\n"},
      {"no exit status without stderr", {"cut\n", "", std::nullopt}, std::nullopt},
  };
  Client client(config());
  for (const auto& c : cases) {
    router.set_output(c.what, c.reply);
    auto reply = client.run_command(c.what);
    EXPECT_EQ(reply.output, c.reply.out) << c.what;
    EXPECT_EQ(reply.error ? std::optional(reply.error->message()) : std::nullopt, c.error) << c.what;
  }
  EXPECT_EQ(router.connections(), 1);
}

TEST_F(ClientTest, RunScriptUsesCliOnStandardInputOnlyForRoot) {
  const std::string script = "configure\nset system host-name r1\ncommit\nexit\n";
  {
    Client root(config("root", "root-pw"));
    auto reply = root.run_script(script);
    ASSERT_TRUE(reply.ok()) << reply.error->message();
    EXPECT_EQ(router.commands(), std::vector<std::string>{"cli"});
    EXPECT_EQ(router.scripts(), std::vector<std::string>{script});
    EXPECT_NE(reply.output.find("commit complete"), std::string::npos);
  }
  for (const std::string user : {"Root", "ops"}) {
    router.clear_log();
    Client other(config(user, user == "ops" ? "ops-pw" : "root-pw"));
    EXPECT_TRUE(other.run_script(script).ok());
    EXPECT_EQ(router.commands(), std::vector<std::string>{script}) << user;
    EXPECT_TRUE(router.scripts().empty()) << user;
  }
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name r1"});
}

TEST_F(ClientTest, CommandWithNulIsRefusedUnsent) {
  Client client(config());
  auto reply = client.run_command(std::string_view("show version\0; request system reboot", 36));
  EXPECT_EQ(reply.error->message(), "invalid command: holds a NUL byte");
  EXPECT_TRUE(router.commands().empty());
}

TEST_F(ClientTest, RootShellDoesNotRunCliCommands) {
  Client root(config("root", "root-pw"));
  auto reply = root.run_command("show version");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->message(), "command error: sh: show: not found\n");
}

TEST_F(ClientTest, NoKeyAndNoPasswordNeverDials) {
  Client client(config("ops", ""));
  auto connected = client.connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().message(), "no SSH auth configured (need key_path or password)");
  auto reply = client.run_command("show version");
  EXPECT_EQ(reply.error->message(), "no SSH auth configured (need key_path or password)");
  EXPECT_EQ(reply.output, "");
  EXPECT_EQ(router.connections(), 0);
}

TEST_F(ClientTest, UnreadableOrUnparsableKeyFallsBackToPassword) {
  std::ofstream(dir / "garbage.key") << "not a key\n";
  auto encrypted = dir / "encrypted.key";
  ASSERT_EQ(test::program_output(fmt::format("ssh-keygen -q -t ed25519 -N secret -f {}", encrypted)).status, 0);
  struct {
    std::string path;
    const char* warning;
  } cases[] = {
      {dir / "missing.key", "Failed to read SSH key"},
      {dir / "garbage.key", "Failed to parse SSH key"},
      {encrypted, "Failed to parse SSH key"},
  };
  for (const auto& c : cases) {
    test::LogCapture logs;
    auto cfg = config();
    cfg.key_path = c.path;
    Client client(cfg);
    auto reply = client.run_command("show version");
    EXPECT_TRUE(reply.ok()) << c.path;
    auto warnings = logs.with_message(c.warning);
    ASSERT_EQ(warnings.size(), 1u) << c.path;
    EXPECT_EQ(warnings[0]["path"], c.path);
    EXPECT_TRUE(warnings[0].contains("error"));
  }
  // Without a password the same key problem leaves no way in.
  test::LogCapture quiet;
  Client keyless({.host = "127.0.0.1", .port = router.port(), .username = "ops", .key_path = dir / "missing.key"});
  EXPECT_EQ(keyless.connect().error().message(), "no SSH auth configured (need key_path or password)");
}

TEST_F(ClientTest, KeyLoginWithRsaPemAndOpenSshEd25519) {
  struct {
    const char* name;
    const char* options;
  } cases[] = {{"rsa.pem", "-t rsa -b 2048 -m PEM"}, {"ed25519", "-t ed25519"}};
  for (const auto& c : cases) {
    auto key = make_key("keyed", c.options, c.name);
    Client client({.host = "127.0.0.1", .port = router.port(), .username = "keyed", .key_path = key});
    auto reply = client.run_command("show version");
    EXPECT_TRUE(reply.ok()) << c.name << ": " << (reply.error ? reply.error->message() : "");
  }
  std::string pem;
  std::getline(std::ifstream(dir / "rsa.pem"), pem);
  EXPECT_EQ(pem, "-----BEGIN RSA PRIVATE KEY-----");
}

TEST_F(ClientTest, WrongPasswordIsAConnectError) {
  Client client(config("ops", "wrong"));
  auto reply = client.run_command("show version");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->message(),
            fmt::format("SSH connect to 127.0.0.1:{}: authentication as \"ops\" failed (password)", router.port()));
}

TEST_F(ClientTest, HostKeyIsPinnedAtFirstContactAndEnforcedBeforeLogin) {
  Client first(config());
  ASSERT_TRUE(first.connect());
  auto keygen = test::program_output(fmt::format("ssh-keygen -lf {}", router.host_key_path()));
  ASSERT_EQ(keygen.status, 0);
  // "256 SHA256:... comment (ED25519)"
  auto fp = keygen.out.substr(keygen.out.find(' ') + 1);
  fp = fp.substr(0, fp.find(' '));
  EXPECT_EQ(first.host_key_fp(), fp);
  EXPECT_TRUE(first.host_key_fp().starts_with("SHA256:"));

  auto pinned = config();
  pinned.host_key_fp = first.host_key_fp();
  Client again(pinned);
  EXPECT_TRUE(again.run_command("show version").ok());

  router.rotate_host_key();
  router.clear_log();
  Client refused(pinned);
  auto reply = refused.run_command("show version");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->message(),
            fmt::format("SSH connect to 127.0.0.1:{}: host key mismatch: pinned {}, presented {}", router.port(), fp,
                        router.host_key_fingerprint()));
  EXPECT_EQ(router.connections(), 1);
  EXPECT_EQ(router.auth_attempts(), 0);
  EXPECT_TRUE(router.commands().empty());
  EXPECT_EQ(refused.host_key_fp(), fp);
}

TEST_F(ClientTest, ACallersHostKeyCheckDecidesBeforeLoginAndSeesTheKeyOnFailedLogins) {
  // A failed login still tells the caller which key the host showed.
  Client wrong(config("ops", "wrong"));
  ASSERT_FALSE(wrong.connect());
  const std::string fp = router.host_key_fingerprint();
  EXPECT_EQ(wrong.presented_host_key_fp(), fp);
  EXPECT_TRUE(wrong.host_key_fp().empty());

  std::vector<std::string> asked;
  auto checked = config();
  checked.check_host_key = [&](const std::string& presented) -> base::Result<void> {
    asked.push_back(presented);
    if (asked.size() > 1) return base::fail("not this one");
    return {};
  };
  Client accepted(checked);
  EXPECT_TRUE(accepted.run_command("show version").ok());
  router.clear_log();
  Client refused(checked);
  auto reply = refused.run_command("show version");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->message(), fmt::format("SSH connect to 127.0.0.1:{}: not this one", router.port()));
  EXPECT_EQ(asked, (std::vector<std::string>{fp, fp}));
  EXPECT_EQ(router.auth_attempts(), 0);
  EXPECT_EQ(refused.presented_host_key_fp(), fp);
}

TEST_F(ClientTest, IPv6LoopbackIsDialledInBrackets) {
  auto cfg = config();
  cfg.host = "::1";
  Client client(cfg);
  auto reply = client.run_command("show version");
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  cfg.password = "wrong";
  Client wrong(cfg);
  EXPECT_TRUE(wrong.connect().error().message().starts_with(fmt::format("SSH connect to [::1]:{}: ", router.port())));
}

TEST(DialAddressTest, BracketsIPv6Literals) {
  EXPECT_EQ(dial_address("2001:db8::1", 22), "[2001:db8::1]:22");
  EXPECT_EQ(dial_address("192.0.2.10", 22), "192.0.2.10:22");
  EXPECT_EQ(dial_address("mx1.example.net", 830), "mx1.example.net:830");
}

TEST_F(ClientTest, DeadlinesStopSilentRoutersAndStalledCommands) {
  router.stall("monitor traffic");
  auto cfg = config();
  cfg.command_timeout = std::chrono::milliseconds(300);
  Client client(cfg);
  auto stalled = client.run_command("monitor traffic");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error->message(), "command timed out after 300ms");
  EXPECT_TRUE(client.run_command("show version").ok()) << "the connection survives a timed-out command";

  router.set_silent(true);
  cfg.connect_timeout = std::chrono::milliseconds(300);
  Client silent(cfg);
  auto connected = silent.connect();
  ASSERT_FALSE(connected);
  EXPECT_TRUE(connected.error().message().starts_with(fmt::format("SSH connect to 127.0.0.1:{}: ", router.port())))
      << connected.error().message();
}

TEST_F(ClientTest, ClosedPortAndCloseAreHarmless) {
  Client never(config());
  never.close();
  never.close();
  std::uint16_t closed_port;
  {
    test::FakeRouter gone;
    closed_port = gone.port();
  }
  auto cfg = config();
  cfg.port = closed_port;
  Client client(cfg);
  auto error = client.connect().error().message();
  EXPECT_TRUE(error.starts_with(fmt::format("SSH connect to 127.0.0.1:{}: ", closed_port))) << error;
  EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace cvbgp::junos
