// The fake router is what later work tests against, so its configuration
// engine and its faults are checked here through a real client.
#include "support/fake_router/fake_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "junos/client.hpp"
#include "junos/keys.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::junos {
namespace {

using Lines = std::vector<std::string>;

class FakeRouterTest : public ::testing::Test {
 protected:
  void SetUp() override { router.add_account({.user = "ops", .password = "pw"}); }
  Client client() { return Client({.host = "127.0.0.1", .port = router.port(), .username = "ops", .password = "pw"}); }
  test::FakeRouter router;
};

TEST_F(FakeRouterTest, ConfigurationEngineStatements) {
  struct {
    const char* what;
    Lines before;
    const char* script;
    Lines after;
    const char* output;  // a part the output must hold
  } cases[] = {
      {"set adds once", {}, "configure\nset a 1\nset a 1\ncommit\nexit", {"set a 1"}, "commit complete"},
      {"delete removes the subtree",
       {"set protocols bgp group A neighbor 192.0.2.1", "set protocols bgp group AB type external", "set system x"},
       "configure\ndelete protocols bgp group A\ncommit\nexit",
       {"set protocols bgp group AB type external", "set system x"},
       "commit complete"},
      {"delete of nothing warns", {"set a"}, "configure\ndelete b\ncommit\nexit", {"set a"}, "warning: statement not found"},
      {"uncommitted changes stay out", {"set a"}, "configure\nset b\nexit", {"set a"}, "Exiting configuration mode"},
      {"compare shows the candidate", {"set a"}, "configure\nset b\ndelete a\nshow | compare\nrollback 0\nexit", {"set a"},
       "[edit]\n- set a\n+ set b\n"},
      {"unknown statement", {}, "configure\nfrobnicate\nexit", {}, "error: syntax error: frobnicate"},
      {"commit and-quit", {}, "configure\nset q\ncommit and-quit", {"set q"}, "Exiting configuration mode"},
      {"run an operational command", {}, "configure\nrun show system alarms\nexit", {}, "No alarms currently active"},
      {"deactivate keeps the statement, shown after it",
       {"set protocols bgp group A neighbor 192.0.2.1 peer-as 65001"},
       "configure\ndeactivate protocols bgp group A neighbor 192.0.2.1\ncommit\nexit",
       {"set protocols bgp group A neighbor 192.0.2.1 peer-as 65001", "deactivate protocols bgp group A neighbor 192.0.2.1"},
       "commit complete"},
      {"activate drops the mark",
       {"set protocols bgp group A neighbor 192.0.2.1 peer-as 65001", "deactivate protocols bgp group A neighbor 192.0.2.1"},
       "configure\nactivate protocols bgp group A neighbor 192.0.2.1\ncommit\nexit",
       {"set protocols bgp group A neighbor 192.0.2.1 peer-as 65001"},
       "commit complete"},
      {"delete takes the mark with the statement",
       {"set protocols bgp group A neighbor 192.0.2.1 peer-as 65001", "deactivate protocols bgp group A neighbor 192.0.2.1",
        "set system x"},
       "configure\ndelete protocols bgp group A\ncommit\nexit",
       {"set system x"},
       "commit complete"},
      {"deactivate of nothing warns", {"set a"}, "configure\ndeactivate b\ncommit\nexit", {"set a"},
       "warning: statement not found"},
  };
  for (const auto& c : cases) {
    router.load_configuration(c.before);
    auto cl = client();
    auto reply = cl.run_command(c.script);
    ASSERT_TRUE(reply.ok()) << c.what;
    EXPECT_EQ(router.committed(), c.after) << c.what;
    EXPECT_NE(reply.output.find(c.output), std::string::npos) << c.what << ": " << reply.output;
  }
}

TEST_F(FakeRouterTest, ShowConfigurationForms) {
  router.load_configuration({"set interfaces lo0 unit 0 family inet address 10.0.0.1/32", "set protocols bgp group A type internal"});
  auto cl = client();
  EXPECT_EQ(cl.run_command("show configuration | display set").output,
            "set interfaces lo0 unit 0 family inet address 10.0.0.1/32\nset protocols bgp group A type internal\n");
  EXPECT_EQ(cl.run_command("show configuration protocols bgp | display set").output, "set protocols bgp group A type internal\n");
  EXPECT_EQ(cl.run_command("show configuration protocols ospf | display set").output, "");
  ASSERT_TRUE(cl.run_command("configure\ndeactivate protocols bgp group A\ncommit\nexit").ok());
  EXPECT_EQ(cl.run_command("show configuration protocols bgp | display set").output,
            "set protocols bgp group A type internal\ndeactivate protocols bgp group A\n");
  EXPECT_EQ(cl.run_command("show configuration | display xml").output, "error: syntax error\n");
  EXPECT_EQ(cl.run_command("show chassis hardware").output, "error: unknown command: show chassis hardware\n");
}

TEST_F(FakeRouterTest, ConfirmedCommitRollsBackOnTheScaledClock) {
  test::FakeRouter fast({.minute = std::chrono::milliseconds(20)});
  fast.add_account({.user = "ops", .password = "pw"});
  Client cl({.host = "127.0.0.1", .port = fast.port(), .username = "ops", .password = "pw"});
  ASSERT_TRUE(cl.run_command("configure\nset a\ncommit confirmed 1\nexit\n").ok());
  ASSERT_TRUE(test::eventually([&] { return !fast.confirm_pending(); }));
  EXPECT_TRUE(fast.committed().empty());
  EXPECT_TRUE(fast.candidate().empty());
  // The history holds the rolled-back change.
  EXPECT_EQ(cl.run_command("show configuration | compare rollback 1").output, "[edit]\n- set a\n");
}

TEST_F(FakeRouterTest, AccountWithoutPasswordRefusesEveryPassword) {
  router.add_account({.user = "keyonly", .authorized_keys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB"}});
  for (std::string password : {"x", " "}) {
    router.clear_log();
    Client cl({.host = "127.0.0.1", .port = router.port(), .username = "keyonly", .password = password});
    EXPECT_FALSE(cl.connect());
    auto events = router.events();
    auto attempt = std::ranges::find(events, std::string("password"), &test::FakeRouter::Event::detail);
    ASSERT_NE(attempt, events.end());
    EXPECT_EQ(attempt->user, "keyonly");
    EXPECT_FALSE(attempt->ok);
  }
}

// Refused key logins count connections: the next N that offer a key are
// turned away, password logins pass meanwhile, and the one after logs in.
TEST(FakeRouterFaults, RefusesTheNextKeyLoginsOnItsOwnAddress) {
  const test::CaseLoopback loop{test::LoopbackNet::kJunosFakeRouter};
  const std::string own = loop.address(1);
  test::FakeRouter router({.listen_v6 = false, .address = own});
  test::ScratchDir dir;
  auto pair = generate_router_key(dir.path().string(), "rtr-1", "mx");
  ASSERT_TRUE(pair);
  router.add_account({.user = "cv-bgp", .password = "pw", .authorized_keys = {pair->public_key}});
  auto by_key = [&] {
    return Client({.host = own, .port = router.port(), .username = "cv-bgp", .key_path = pair->private_key_path});
  };
  EXPECT_FALSE(Client({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"}).connect());

  router.refuse_key_logins(2);
  EXPECT_FALSE(by_key().connect());
  EXPECT_TRUE(Client({.host = own, .port = router.port(), .username = "cv-bgp", .password = "pw"}).connect());
  EXPECT_FALSE(by_key().connect());
  EXPECT_TRUE(by_key().connect());
}

// A router that drops off after a commit confirmed: the committing
// connection gets its answer, later ones never see SSH until it comes back,
// and the change rolls back on the router's own clock.
TEST(FakeRouterFaults, GoesSilentAfterTheNextCommitConfirmed) {
  const test::CaseLoopback loop{test::LoopbackNet::kJunosFakeRouter};
  test::FakeRouter router({.minute = std::chrono::milliseconds(200), .listen_v6 = false, .address = loop.address(1)});
  router.add_account({.user = "ops", .password = "pw"});
  auto client = [&] {
    return Client({.host = loop.address(1),
                   .port = router.port(),
                   .username = "ops",
                   .password = "pw",
                   .connect_timeout = std::chrono::milliseconds(700)});
  };
  router.go_silent_after_next_commit_confirmed();
  auto cl = client();
  ASSERT_TRUE(cl.run_command("configure\nset a\ncommit\nexit").ok());
  EXPECT_TRUE(client().connect()) << "a plain commit does not trigger it";
  auto confirmed = cl.run_command("configure\nset b\ncommit confirmed 1\nexit");
  ASSERT_TRUE(confirmed.ok());
  EXPECT_NE(confirmed.output.find("commit complete"), std::string::npos) << confirmed.output;
  EXPECT_FALSE(client().connect());
  ASSERT_TRUE(test::eventually([&] { return !router.confirm_pending(); }));
  EXPECT_EQ(router.committed(), Lines{"set a"});
  router.set_silent(false);
  EXPECT_TRUE(client().connect());
}

}  // namespace
}  // namespace cvbgp::junos
