#include "junos/reachability.hpp"

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "junos/client.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::junos {
namespace {

TEST(PingTcpTest, OpenClosedAndDefaultedPorts) {
  test::FakeRouter router;
  EXPECT_TRUE(ping_tcp("127.0.0.1", router.port(), 1s));
  EXPECT_TRUE(ping_tcp("::1", router.port(), 0ms));

  std::uint16_t closed;
  {
    test::FakeRouter gone;
    closed = gone.port();
  }
  EXPECT_EQ(ping_tcp("127.0.0.1", closed, 1s).error().message(),
            fmt::format("tcp ping 127.0.0.1:{}: Connection refused", closed));
  // Port 0 dials 22; a documentation address answers nothing within a millisecond.
  EXPECT_TRUE(ping_tcp("192.0.2.1", 0, 1ms).error().message().starts_with("tcp ping 192.0.2.1:22: "));
  EXPECT_TRUE(ping_tcp("2001:db8::1", 0, 1ms).error().message().starts_with("tcp ping [2001:db8::1]:22: "));
}

TEST(VerifyReachableTest, NeedsCliOutput) {
  test::FakeRouter router;
  router.add_account({.user = "cv-bgp", .password = "pw"});
  Client ok({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"});
  EXPECT_TRUE(verify_reachable(ok));
  EXPECT_EQ(router.commands(), std::vector<std::string>{"show system uptime"});

  router.set_output("show system uptime", {.out = " \n\t\n"});
  Client blank({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"});
  EXPECT_EQ(verify_reachable(blank).error().message(), "router authenticated but returned no CLI output");

  Client wrong({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "nope"});
  EXPECT_TRUE(verify_reachable(wrong).error().message().starts_with("SSH connect to "));
}

}  // namespace
}  // namespace cvbgp::junos
