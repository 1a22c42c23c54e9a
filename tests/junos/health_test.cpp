#include "junos/health.hpp"

#include <gtest/gtest.h>

#include "support/fake_router/fake_router.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::junos {
namespace {

TEST(HealthCheckTest, ReadsEverythingInOrderOverOneConnection) {
  test::FakeRouter router;
  router.add_account({.user = "cv-bgp", .password = "pw"});
  test::LogCapture logs;
  MX204 mx({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"}, "fra1");
  auto health = mx.health_check();
  EXPECT_EQ(base::Json(health).dump(),
            R"j({"reachable":true,"hostname":"mx-fra1","model":"mx204","version":"23.4R1.9",)j"
            R"j("uptime":"System booted: 2026-03-01 10:00:00 UTC (40w2d 22:00 ago)","bgp_peers":3,)j"
            R"j("bgp_established":2,"ipv4_routes":949000,"ipv6_routes":209500,)j"
            R"j("alarms":"No alarms currently active\n"})j");
  EXPECT_EQ(router.commands(), (std::vector<std::string>{"show version", "show system uptime | match System",
                                                         "show bgp summary", "show system alarms", "show route summary"}));
  EXPECT_EQ(router.connections(), 1);
  EXPECT_FALSE(mx.connected());
  auto done = logs.with_message("MX204 health check complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["router"], "fra1");
  EXPECT_EQ(done[0]["bgp_peers"], 3);
}

TEST(HealthCheckTest, FailedStepsLeaveTheirFieldsEmpty) {
  test::FakeRouter router;
  router.add_account({.user = "cv-bgp", .password = "pw"});
  router.set_output("show bgp summary", {.out = "", .err = "error: bgp not running\n", .exit_status = 1});
  router.set_output("show system alarms", {.out = "", .err = "error: no\n", .exit_status = 1});
  MX204 mx({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"}, "fra1");
  auto health = mx.health_check();
  EXPECT_TRUE(health.reachable);
  EXPECT_EQ(health.hostname, "mx-fra1");
  EXPECT_EQ(health.bgp_peers, 0);
  EXPECT_EQ(health.alarms, "");
  EXPECT_EQ(health.ipv4_routes, 949000);
}

TEST(HealthCheckTest, ClosedPortIsUnreachable) {
  std::uint16_t port;
  {
    test::FakeRouter gone;
    port = gone.port();
  }
  MX204 mx({.host = "127.0.0.1", .port = port, .username = "cv-bgp", .password = "pw"}, "gone");
  auto health = mx.health_check();
  EXPECT_FALSE(health.reachable);
  EXPECT_TRUE(health.error.starts_with(fmt::format("SSH connect to 127.0.0.1:{}: ", port))) << health.error;
  auto json = base::Json(health);
  EXPECT_EQ(json["reachable"], false);
  EXPECT_EQ(json["bgp_peers"], 0);
  EXPECT_FALSE(json.contains("hostname"));
  EXPECT_EQ(json["error"], health.error);
}

}  // namespace
}  // namespace cvbgp::junos
