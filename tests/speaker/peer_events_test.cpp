#include "speaker/peer_events.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace cvbgp::speaker {
namespace {

using S = PeerState;

TEST(PeerEvents, EachPeersEventsArriveInOrderOffTheCallersThread) {
  PeerEvents events;
  std::mutex m;
  std::map<std::string, std::vector<S>> seen;
  std::set<std::thread::id> threads;
  events.subscribe([&](const PeerEvent& e) {
    std::lock_guard lock(m);
    seen[e.address].push_back(e.state);
    threads.insert(std::this_thread::get_id());
  });
  const std::vector<S> path{S::connect, S::opensent, S::openconfirm, S::established, S::idle};
  for (auto s : path) {
    events.publish({"192.0.2.1", s});
    events.publish({"192.0.2.2", s});
  }
  events.drain();
  std::lock_guard lock(m);
  EXPECT_EQ(seen["192.0.2.1"], path);
  EXPECT_EQ(seen["192.0.2.2"], path);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// A subscriber that blocks must not block publishers; when it comes back,
// the queue kept the first and the newest states in order.
TEST(PeerEvents, BlockedSubscriberNeverBlocksPublisherAndKeepsNewest) {
  PeerEvents events(4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex m;
  std::vector<S> seen;
  std::atomic<bool> first{true};
  events.subscribe([&](const PeerEvent& e) {
    if (first.exchange(false)) released.wait();
    std::lock_guard lock(m);
    seen.push_back(e.state);
  });
  events.publish({"192.0.2.1", S::connect});  // taken by the blocked delivery
  ASSERT_TRUE(test::eventually([&] { return !first.load(); }));
  for (int i = 0; i < 1000; ++i) events.publish({"192.0.2.1", i % 2 ? S::active : S::connect});
  events.publish({"192.0.2.1", S::opensent});
  events.publish({"192.0.2.1", S::established});
  release.set_value();
  events.drain();
  std::lock_guard lock(m);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_LE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), S::connect);
  EXPECT_EQ(seen[seen.size() - 2], S::opensent);
  EXPECT_EQ(seen.back(), S::established);
}

TEST(PeerEvents, ThrowingSubscriberDoesNotStopDelivery) {
  PeerEvents events;
  std::atomic<int> calls{0};
  events.subscribe([](const PeerEvent&) { throw std::runtime_error("subscriber bug"); });
  events.subscribe([&](const PeerEvent&) { ++calls; });
  events.publish({"192.0.2.1", S::connect});
  events.publish({"192.0.2.1", S::active});
  events.drain();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace cvbgp::speaker
