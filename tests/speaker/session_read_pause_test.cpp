// The read pause: a peer that sends UPDATEs faster than the receiver
// applies them is slowed by TCP. While the receiver reports
// kMaxQueuedUpdates waiting, the session reads nothing more, so what piles
// up on our side is bounded by that limit plus one read buffer, whatever
// the peer sends; once the receiver catches up, every UPDATE arrives.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/codec/update_builder.hpp"
#include "speaker/route_sink.hpp"
#include "speaker/speaker.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/scripted_bgp_peer.hpp"

namespace cvbgp::speaker {
namespace {

const auto read_pause_ctx = base::Context::background();

// A receiver that falls behind on purpose: while `behind`, everything it is
// handed counts as waiting.
class LaggingSink final : public RouteSink {
 public:
  void on_update(const base::IpAddress&, const Update&) override {
    ++seen;
    if (behind) ++waiting;
  }
  std::size_t queued_updates() const override { return waiting; }
  void on_session_down(const base::IpAddress&) override {}
  void catch_up() {
    behind = false;
    waiting = 0;
  }

  std::atomic<bool> behind{true};
  std::atomic<std::size_t> waiting{0};
  std::atomic<std::size_t> seen{0};
};

TEST(SessionReadPause, ALaggingReceiverBoundsWhatIsReadAndLosesNothing) {
  constexpr std::uint32_t kAs = 65550;
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSessionReadPause};
  const std::string ours = loop.address(1), theirs = loop.address(2);
  auto lag = std::make_shared<LaggingSink>();
  auto log = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{log};
  speaker.set_route_sink(lag);
  ASSERT_TRUE(speaker.start(read_pause_ctx, {kAs, ours, 0}));
  PeerSettings p;
  p.address = theirs;
  p.peer_as = kAs;
  p.local_address = ours;
  p.families = {kIpv4Unicast};
  p.passive = true;
  ASSERT_TRUE(speaker.add_peer(read_pause_ctx, p));

  test::ScriptedBgpPeer peer(theirs, ours, speaker.listening_port());
  ASSERT_TRUE(peer.connected());
  auto deadline = [] { return test::ScriptedBgpPeer::Clock::now() + 10s; };
  auto open = peer.next(deadline());
  ASSERT_TRUE(open && open->type == MessageType::open) << log->text();
  Capabilities caps;
  caps.multiprotocol = {kIpv4Unicast};
  in_addr id{};
  ::inet_pton(AF_INET, theirs.c_str(), &id);
  ASSERT_TRUE(peer.send(encode_open(Open::make(kAs, 90, ntohl(id.s_addr), caps))));
  auto keepalive = peer.next(deadline());
  ASSERT_TRUE(keepalive && keepalive->type == MessageType::keepalive) << log->text();
  ASSERT_TRUE(peer.send(encode_keepalive()));

  // One prefix an UPDATE, so that the count of messages is the count of
  // prefixes: far more than the limit and than the socket buffers hold.
  constexpr std::size_t kUpdates = 150000;
  Attributes a;
  a.origin = Origin::igp;
  a.next_hop = *base::IpAddress::parse(theirs);
  a.local_pref = 100;
  a.as_path = AsPath{};  // iBGP: present and empty
  std::vector<std::uint8_t> feed;
  std::size_t smallest = SIZE_MAX;
  for (std::size_t i = 0; i < kUpdates; ++i) {
    UpdateBuilder b;
    auto prefix = *base::Prefix::parse(fmt::format("{}.{}.{}.0/24", 11 + i / 65536, i / 256 % 256, i % 256));
    PrefixKey key = PrefixKey::from(prefix);
    ASSERT_TRUE(b.announce(a, kIpv4Unicast, std::span(&key, 1)));
    auto bytes = b.take();
    smallest = std::min(smallest, bytes.size());
    feed.insert(feed.end(), bytes.begin(), bytes.end());
  }

  // Write what the socket takes until it takes nothing for a second.
  std::size_t written = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  while (written < feed.size() && std::chrono::steady_clock::now() - quiet_since < 1s) {
    auto n = peer.send_some(std::span(feed).subspan(written));
    if (n > 0) {
      written += n;
      quiet_since = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_LT(written, feed.size()) << "the peer was never slowed down";
  // The read already under way when the limit was reached is the most
  // that gets past it: 256 KiB of the smallest UPDATEs.
  const std::size_t bound = kMaxQueuedUpdates + (4 * kMaxExtendedMessageSize) / smallest;
  EXPECT_GE(lag->seen.load(), kMaxQueuedUpdates);
  EXPECT_LE(lag->seen.load(), bound) << "read on past the limit";
  EXPECT_EQ(speaker.list_peers(read_pause_ctx, theirs).value().front().state, PeerState::established);

  // Caught up: reading goes on and the rest of the feed goes through.
  lag->catch_up();
  std::thread writer([&] { EXPECT_TRUE(peer.send(std::span(feed).subspan(written))); });
  EXPECT_TRUE(test::eventually([&] { return lag->seen.load() == kUpdates; }, 120s)) << lag->seen.load();
  writer.join();
  auto received = [&] {
    return speaker.list_peers(read_pause_ctx, theirs).value().front().counters[kIpv4Unicast].received;
  };
  EXPECT_TRUE(test::eventually([&] { return received() == kUpdates; }, 120s)) << received() << log->text();
}

}  // namespace
}  // namespace cvbgp::speaker
