// One router that accepts TCP and never speaks SSH, on 127.0.144.6, beside a
// working one on 127.0.144.5: requests for the silent router wait in its own
// queue and each fails at the SSH connect time-out, while the other router
// is served at once.
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"

namespace cvbgp::test {
namespace {

class RouterQueue : public ManagedRouterTest {
 protected:
  RouterQueue() : ManagedRouterTest("127.0.144.5") {}
};

TEST_F(RouterQueue, ASilentRouterHoldsOnlyItsOwnQueue) {
  using Clock = std::chrono::steady_clock;
  FakeRouter silent({.listen_v6 = false, .address = "127.0.144.6"});
  std::string quiet = daemon.create_router({{"name", "mx-silent"}, {"host", "127.0.144.6"}, {"port", silent.port()}})["id"];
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
  // Four at a time for one router, the rest waiting in its queue.
  EXPECT_TRUE(eventually([&] { return silent.connections() >= 4; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(silent.connections(), 4);

  // The other router answers while all twenty are held.
  auto health = call("GET", "health");
  const auto answered = Clock::now();
  ASSERT_EQ(health.status, 200) << health.body.dump();
  EXPECT_EQ(health.body["reachable"], true) << health.body.dump();

  std::vector<Held> ends;
  for (auto& h : held) ends.push_back(h.get());
  for (const auto& e : ends) {
    EXPECT_EQ(e.status, 502) << e.error;
    EXPECT_THAT(e.error, ::testing::StartsWith("SSH connect to 127.0.144.6:")) << e.error;
    EXPECT_GT(e.ended, answered) << "a held request ended before the other router answered";
  }
  EXPECT_EQ(silent.connections(), 20);
}

}  // namespace
}  // namespace cvbgp::test
