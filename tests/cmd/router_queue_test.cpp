// One router that accepts TCP and never speaks SSH, on one address, beside a
// working one on another: requests for the silent router wait in its own
// queue and each fails at the SSH connect time-out, while the other router
// is served at once.
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

class RouterQueue : public ManagedRouterTest {
 protected:
  RouterQueue() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdRouterQueue).address(1)) {}
};

TEST_F(RouterQueue, ASilentRouterHoldsOnlyItsOwnQueue) {
  using Clock = std::chrono::steady_clock;
  const std::string silent_ip = CaseLoopback(LoopbackNet::kCmdRouterQueue).address(2);
  FakeRouter silent({.listen_v6 = false, .address = silent_ip});
  std::string quiet = daemon.create_router({{"name", "mx-silent"}, {"host", silent_ip}, {"port", silent.port()}})["id"];
  ASSERT_EQ(daemon.call("POST", "/api/routers/" + quiet + "/keygen").status, 200);
  silent.set_silent(true);

  struct Held {
    int status;
    std::string error;
    Clock::time_point ended;
  };
  std::vector<std::future<Held>> held;
  for (int i = 0; i < 20; ++i)
    held.push_back(std::async(std::launch::async, [&] {
      auto a = daemon.call("GET", "/api/routers/" + quiet + "/interfaces", nullptr,
                           RouterDaemon::As::operator_session, std::chrono::minutes(5));
      return Held{a.status, a.body.value("error", ""), Clock::now()};
    }));
  // Four at a time for one router, the rest waiting in its queue. Twenty
  // requests against a sanitizer daemon on a busy machine may take a while
  // to reach the router.
  ASSERT_TRUE(eventually([&] { return silent.connections() >= 4; }, kLineWait)) << silent.connections();

  // The other router answers while all twenty are held: behind the silent
  // router's work it would wait out the first four connect time-outs
  // (10 s from their start) at least, so its call starts at once, beside
  // the window below rather than after it.
  auto asked = std::async(std::launch::async, [&] {
    auto a = call("GET", "health");
    return std::pair{a, Clock::now()};
  });
  // No fifth connection while the first four wait: a window, not a wait.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(silent.connections(), 4);

  const auto [health, answered] = asked.get();
  ASSERT_EQ(health.status, 200) << health.body.dump();
  EXPECT_EQ(health.body["reachable"], true) << health.body.dump();

  std::vector<Held> ends;
  for (auto& h : held) ends.push_back(h.get());
  for (const auto& e : ends) {
    EXPECT_EQ(e.status, 502) << e.error;
    EXPECT_THAT(e.error, ::testing::StartsWith("SSH connect to " + silent_ip + ":")) << e.error;
    EXPECT_GT(e.ended, answered) << "a held request ended before the other router answered";
  }
  EXPECT_EQ(silent.connections(), 20);
}

}  // namespace
}  // namespace cvbgp::test
