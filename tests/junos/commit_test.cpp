#include "junos/commit.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "junos/client.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/recording_runner.hpp"

namespace cvbgp::junos {
namespace {

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add_account({.user = "cv-bgp", .password = "pw"});
    router.load_configuration({"set system host-name mx-fra1"});
  }
  Client client() { return Client({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"}); }

  test::FakeRouter router;
};

TEST_F(CommitTest, LinesThenConfirmedCommitRolledBackUnlessConfirmed) {
  auto c = client();
  auto reply = commit_confirmed(c, {"set a", "set b"}, 0);
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  EXPECT_NE(reply.output.find("commit confirmed will be automatically rolled back in 5 minutes"), std::string::npos);
  EXPECT_EQ(router.commands(),
            (std::vector<std::string>{"configure\nset a\nset b\nexit\n", "configure\ncommit confirmed 5\nexit\n"}));
  EXPECT_EQ(router.committed(), (std::vector<std::string>{"set system host-name mx-fra1", "set a", "set b"}));
  EXPECT_TRUE(router.confirm_pending());

  router.advance_clock(std::chrono::minutes(4));
  EXPECT_TRUE(router.confirm_pending());
  router.advance_clock(std::chrono::minutes(1));
  EXPECT_FALSE(router.confirm_pending());
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name mx-fra1"});

  ASSERT_TRUE(commit_confirmed(c, {"set c"}, 10).ok());
  EXPECT_EQ(router.commands().back(), "configure\ncommit confirmed 10\nexit\n");
  ASSERT_TRUE(confirm_commit(c).ok());
  EXPECT_EQ(router.commands().back(), "configure\ncommit\nexit");
  router.advance_clock(std::chrono::minutes(60));
  EXPECT_EQ(router.committed(), (std::vector<std::string>{"set system host-name mx-fra1", "set c"}));
}

TEST_F(CommitTest, RejectedCommitIsAnErrorAndLeavesACleanCandidate) {
  router.reject_commits("error: peer-as missing for group UPSTREAM");
  auto c = client();
  auto reply = commit_confirmed(c, {"set protocols bgp group UPSTREAM neighbor 192.0.2.1"}, 5);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error->message(), "router rejected config: error: peer-as missing for group UPSTREAM");
  EXPECT_NE(reply.output.find("error: configuration check-out failed"), std::string::npos);
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name mx-fra1"});
  EXPECT_EQ(router.candidate(), router.committed());
  EXPECT_FALSE(router.confirm_pending());
  EXPECT_EQ(router.commands().back(), "configure\nrollback 0\nexit\n");

  // Once the router accepts again, an unrelated change does not carry the rejected lines.
  router.accept_commits();
  ASSERT_TRUE(commit_confirmed(c, {"set x"}, 5).ok());
  EXPECT_EQ(router.committed(), (std::vector<std::string>{"set system host-name mx-fra1", "set x"}));
}

// A router in CLI mode reports a line it refuses and goes on: the commit
// must not follow, or the lines around the refused one would be kept.
TEST_F(CommitTest, RefusedLineIsNeverCommitted) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    const char* refuse;  // fault switch text; null: the line itself is unknown
    const char* error;
  } cases[] = {
      {"unknown statement", {"set system location KEPT", "frobnicate x"}, nullptr,
       "router rejected config: error: syntax error: frobnicate x"},
      {"refused statement", {"set system location KEPT", "set protocols bgp group X type external"}, "protocols bgp",
       "router rejected config: error: syntax error: set protocols bgp group X type external"},
      {"refused delete", {"delete system host-name", "set system location KEPT"}, "delete system",
       "router rejected config: error: syntax error: delete system host-name"},
  };
  const std::vector<std::string> before = router.committed();
  for (const auto& k : cases) {
    router.clear_log();
    router.refuse_lines_holding(k.refuse ? k.refuse : "");
    auto c = client();
    auto reply = commit_confirmed(c, k.lines, 5);
    ASSERT_FALSE(reply.ok()) << k.what;
    EXPECT_EQ(reply.error->message(), k.error) << k.what;
    EXPECT_NE(reply.output.find("error: syntax error"), std::string::npos) << k.what;
    EXPECT_EQ(router.committed(), before) << k.what;
    EXPECT_EQ(router.candidate(), before) << k.what;
    EXPECT_FALSE(router.confirm_pending()) << k.what;
    const auto log = router.commands();
    ASSERT_FALSE(log.empty()) << k.what;
    EXPECT_EQ(log.back(), "configure\nrollback 0\nexit\n") << k.what;
    for (const auto& text : log) EXPECT_EQ(text.find("commit"), std::string::npos) << k.what << ": " << text;
  }
  // A later plain commit (the probe's) keeps nothing of them.
  router.refuse_lines_holding("");
  auto c = client();
  ASSERT_TRUE(confirm_commit(c).ok());
  EXPECT_EQ(router.committed(), before);
}

// The lines were taken but the commit never answered: they must not stay in
// the shared candidate for the next plain commit.
TEST_F(CommitTest, CommitThatDoesNotAnswerLeavesACleanCandidate) {
  router.stall("configure\ncommit confirmed 5\nexit\n");
  auto config = client().config();
  config.command_timeout = std::chrono::milliseconds(300);
  Client c(std::move(config));
  auto reply = commit_confirmed(c, {"set system location KEPT"}, 5);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error->message().starts_with("command timed out")) << reply.error->message();
  EXPECT_EQ(router.commands().back(), "configure\nrollback 0\nexit\n");
  EXPECT_EQ(router.candidate(), router.committed());
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name mx-fra1"});
}

TEST_F(CommitTest, RollbackAndCompareAgainstTheRouter) {
  auto c = client();
  ASSERT_TRUE(commit_confirmed(c, {"set one"}, 5).ok());
  ASSERT_TRUE(confirm_commit(c).ok());
  auto compare = show_rollback_compare(c, 2);
  ASSERT_TRUE(compare.ok());
  EXPECT_EQ(compare.output, "[edit]\n+ set one\n");

  ASSERT_TRUE(rollback_config(c, 2).ok());
  EXPECT_EQ(router.commands().back(), "configure\nrollback 2\ncommit\nexit");
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name mx-fra1"});
  EXPECT_FALSE(router.confirm_pending());
}

TEST_F(CommitTest, InterfaceAddressLines) {
  struct {
    const char* address;
    const char* line;
  } cases[] = {
      {"2001:db8::1/64", "set interfaces xe-0/0/1.0 family inet6 address 2001:db8::1/64"},
      {"192.0.2.1/31", "set interfaces xe-0/0/1.0 family inet address 192.0.2.1/31"},
  };
  for (const auto& c : cases) {
    test::RecordingRunner runner;
    ASSERT_TRUE(set_interface_ip(runner, "xe-0/0/1.0", c.address, 0).ok());
    EXPECT_EQ(runner.commands, (std::vector<std::string>{fmt::format("configure\n{}\nexit\n", c.line),
                                                         "configure\ncommit confirmed 5\nexit\n"}));
  }
  test::RecordingRunner runner;
  ASSERT_TRUE(delete_interface_ip(runner, "ae0.100", "198.51.100.1/24", 3).ok());
  EXPECT_EQ(runner.commands, (std::vector<std::string>{
                                 "configure\ndelete interfaces ae0.100 family inet address 198.51.100.1/24\nexit\n",
                                 "configure\ncommit confirmed 3\nexit\n"}));
}

TEST(CommitRefusalTest, BadInputSendsNothing) {
  struct {
    const char* what;
    std::function<Reply(CommandRunner&)> run;
    const char* error;
  } cases[] = {
      {"empty list", [](CommandRunner& r) { return commit_confirmed(r, {}, 0); }, "no commands to apply"},
      {"line that adds a line", [](CommandRunner& r) { return commit_confirmed(r, {"set a\ncommit"}, 5); },
       "invalid configuration line \"set a\\ncommit\": holds a line break or control character"},
      {"negative minutes", [](CommandRunner& r) { return commit_confirmed(r, {"set a"}, -1); },
       "invalid minutes -1: must be 1..65535"},
      {"rollback out of range", [](CommandRunner& r) { return rollback_config(r, 50); },
       "invalid rollback index 50: must be 0..49"},
      {"compare out of range", [](CommandRunner& r) { return show_rollback_compare(r, -1); },
       "invalid rollback index -1: must be 0..49"},
      {"interface with a second statement",
       [](CommandRunner& r) { return set_interface_ip(r, "lo0 family inet address 10.0.0.1/32; delete", "10.0.0.2/32", 5); },
       nullptr},
      {"address with a newline",
       [](CommandRunner& r) { return set_interface_ip(r, "lo0.0", "10.0.0.1/32\ndelete system", 5); }, nullptr},
  };
  for (const auto& c : cases) {
    test::RecordingRunner runner;
    auto reply = c.run(runner);
    ASSERT_FALSE(reply.ok()) << c.what;
    if (c.error) {
      EXPECT_EQ(reply.error->message(), c.error) << c.what;
    } else {
      EXPECT_TRUE(reply.error->message().starts_with("invalid interface")) << reply.error->message();
    }
    EXPECT_TRUE(runner.commands.empty()) << c.what;
  }
}

TEST(CommitErrorTest, FindsTheFirstFailureLine) {
  struct {
    const char* output;
    const char* line;
  } cases[] = {
      {"configuration check succeeds\ncommit complete\n", ""},
      {"  error: missing mandatory statement: 'peer-as'  \nerror: configuration check-out failed\n",
       "error: missing mandatory statement: 'peer-as'"},
      {"[edit]\n  'protocols'\n    commit failed: (statements constraint check failed)\n",
       "commit failed: (statements constraint check failed)"},
      {"[edit]\n  'set protocls bgp'\n    syntax error.\ncommit complete\n", "syntax error."},
      {"warning: statement not found\ncommit complete\n", ""},
      {"[edit interfaces]\n  'unit'\n    missing argument.\n", "missing argument."},
      {"'address 300.1.1.1/24'\n  invalid value: 300.1.1.1/24\n", "invalid value: 300.1.1.1/24"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_error(c.output), c.line) << c.output;
}

TEST(CommitErrorTest, ConnectionErrorsAreNotRetriedAsDiscards) {
  test::RecordingRunner runner;
  runner.fallback = {"", base::Error("SSH connect to 192.0.2.1:22: connection refused")};
  auto reply = commit_confirmed(runner, {"set a"}, 5);
  EXPECT_EQ(reply.error->message(), "SSH connect to 192.0.2.1:22: connection refused");
  EXPECT_EQ(runner.commands.size(), 1u);
}

}  // namespace
}  // namespace cvbgp::junos
