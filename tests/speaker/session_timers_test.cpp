// The session timers on a manual clock: a scripted peer on loopback drives
// the session, the test moves time, and what the speaker sends is read back.
// A wait for "nothing arrives" is short and only ever hides a fault, never
// fails a correct speaker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/speaker.hpp"
#include "speaker_test_values.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/memory_log_sink.hpp"
#include "support/scripted_bgp_peer.hpp"

namespace cvbgp::speaker {
namespace {

using Wall = test::ScriptedBgpPeer::Clock;

constexpr std::uint32_t kAs = 65551;
// Long enough for a message already written to arrive.
constexpr auto kQuiet = 150ms;

class SessionTimers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(speaker.start(ctx, {kAs, speaker_ip, 0})); }

  // The scripted peer at `address` dials us; our side is passive.
  void add_scripted(const std::string& address, std::chrono::seconds hold = 90s) {
    PeerSettings p;
    p.address = address;
    p.peer_as = kAs;
    p.local_address = speaker_ip;
    p.families = {kIpv4Unicast};
    p.passive = true;
    p.timers.hold_time = hold;
    ASSERT_TRUE(speaker.add_peer(ctx, p));
  }

  static std::vector<std::uint8_t> open_offering(std::uint16_t hold, const std::string& address) {
    Capabilities caps;
    caps.multiprotocol = {kIpv4Unicast};
    caps.route_refresh = true;
    in_addr id{};
    ::inet_pton(AF_INET, address.c_str(), &id);
    return encode_open(Open::make(kAs, hold, ntohl(id.s_addr), caps));
  }

  PeerState state(const std::string& address) { return speaker.list_peers(ctx, address).value().front().state; }

  // OPENs both ways and a KEEPALIVE each way. Returns once the session is
  // Established, which it reports only after arming its timers.
  ::testing::AssertionResult establish(test::ScriptedBgpPeer& peer, std::uint16_t hold, const std::string& address) {
    auto open = peer.next(Wall::now() + 10s);
    if (!open || open->type != MessageType::open) return ::testing::AssertionFailure() << "no OPEN" << dump();
    if (!peer.send(open_offering(hold, address))) return ::testing::AssertionFailure() << "send OPEN";
    auto keepalive = peer.next(Wall::now() + 10s);
    if (!keepalive || keepalive->type != MessageType::keepalive)
      return ::testing::AssertionFailure() << "no KEEPALIVE after the OPENs" << dump();
    if (!peer.send(encode_keepalive())) return ::testing::AssertionFailure() << "send KEEPALIVE";
    if (!test::eventually([&] { return state(address) == PeerState::established; }))
      return ::testing::AssertionFailure() << "not established" << dump();
    return ::testing::AssertionSuccess();
  }

  // The next message other than an UPDATE (End-of-RIB may come any time).
  static std::optional<test::ScriptedBgpPeer::Received> next_control(test::ScriptedBgpPeer& peer, Wall::duration within) {
    const auto until = Wall::now() + within;
    while (auto m = peer.next(until))
      if (m->type != MessageType::update) return m;
    return std::nullopt;
  }

  // 10.1.2.0/24 via `next_hop`, as an internal peer sends it.
  static std::vector<std::uint8_t> one_route_update(const std::string& next_hop) {
    in_addr hop{};
    ::inet_pton(AF_INET, next_hop.c_str(), &hop);
    const auto* h = reinterpret_cast<const std::uint8_t*>(&hop.s_addr);
    const std::vector<std::uint8_t> attributes = {
        0x40, 1, 1, 0,                          // ORIGIN IGP
        0x40, 2, 0,                             // AS_PATH, empty
        0x40, 3, 4, h[0], h[1], h[2], h[3],     // NEXT_HOP
        0x40, 5, 4, 0, 0, 0, 100,               // LOCAL_PREF
    };
    std::vector<std::uint8_t> body = {0, 0, 0, static_cast<std::uint8_t>(attributes.size())};
    body.insert(body.end(), attributes.begin(), attributes.end());
    body.insert(body.end(), {24, 10, 1, 2});
    std::vector<std::uint8_t> message;
    write_header(message, MessageType::update, body.size());
    message.insert(message.end(), body.begin(), body.end());
    return message;
  }

  std::string dump() { return "\n--- ours:\n" + sink->text(); }

  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSessionTimers};
  const std::string speaker_ip = loop.address(1);
  test::ManualClock clock;  // outlives the speaker
  std::atomic<int> actives = 0;  // entries into Active, where a test counts them
  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink, clock};
};

// KEEPALIVEs every third of the negotiated hold time (the smaller of the
// two offers), not before.
TEST_F(SessionTimers, KeepalivesAtAThirdOfTheNegotiatedHoldTime) {
  struct Case {
    std::chrono::seconds ours;
    std::uint16_t theirs;
    std::chrono::seconds every;
  };
  const Case cases[] = {
      {90s, 9, 3s},
      {90s, 3, 1s},
      {30s, 90, 10s},
      {90s, 90, 30s},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("ours {} theirs {}", c.ours.count(), c.theirs));
    const std::string address = loop.address(2 + n++);
    add_scripted(address, c.ours);
    test::ScriptedBgpPeer peer(address, speaker_ip, speaker.listening_port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(establish(peer, c.theirs, address));
    // Two rounds: the third would meet our hold timer, the peer being silent.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(fmt::format("round {}", round));
      clock.advance(c.every - 1ms);
      EXPECT_FALSE(next_control(peer, kQuiet)) << "early" << dump();
      clock.advance(1ms);
      auto m = next_control(peer, 10s);
      ASSERT_TRUE(m) << dump();
      EXPECT_EQ(m->type, MessageType::keepalive);
    }
    EXPECT_EQ(state(address), PeerState::established);
  }
}

// A silent peer gets Hold Timer Expired exactly when its hold time is up,
// and the connection closes.
TEST_F(SessionTimers, SilentPeerGetsHoldTimerExpired) {
  const std::string address = loop.address(2);
  add_scripted(address);
  test::ScriptedBgpPeer peer(address, speaker_ip, speaker.listening_port());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(establish(peer, 9, address));

  clock.advance(9s - 1ms);
  for (int i = 0; i < 2; ++i) {  // at 3 s and 6 s
    auto m = next_control(peer, 10s);
    ASSERT_TRUE(m) << dump();
    EXPECT_EQ(m->type, MessageType::keepalive);
  }
  EXPECT_FALSE(next_control(peer, kQuiet)) << "early" << dump();
  EXPECT_EQ(state(address), PeerState::established);

  clock.advance(1ms);
  auto notification = next_control(peer, 10s);
  ASSERT_TRUE(notification) << dump();
  ASSERT_EQ(notification->type, MessageType::notification);
  ASSERT_TRUE(notification->notification);
  EXPECT_EQ(notification->notification->code, ErrorCode::hold_timer_expired);
  EXPECT_EQ(notification->notification->subcode, 0);
  EXPECT_FALSE(next_control(peer, 10s));
  EXPECT_TRUE(peer.closed());
  EXPECT_NE(state(address), PeerState::established);
}

// A message from the peer pushes the hold deadline back by the hold time.
TEST_F(SessionTimers, PeerMessageRestartsTheHoldTime) {
  const std::string address = loop.address(2);
  add_scripted(address);
  test::ScriptedBgpPeer peer(address, speaker_ip, speaker.listening_port());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(establish(peer, 9, address));

  clock.advance(4s);  // one KEEPALIVE of ours at 3 s
  auto ours = next_control(peer, 10s);
  ASSERT_TRUE(ours && ours->type == MessageType::keepalive) << dump();
  // An UPDATE rather than a KEEPALIVE: its route in our counters tells
  // that the session has read it.
  ASSERT_TRUE(peer.send(one_route_update(address)));
  ASSERT_TRUE(test::eventually([&] {
    return speaker.list_peers(ctx, address).value().front().counters[kIpv4Unicast].received == 1;
  })) << dump();

  clock.advance(9s - 1ms);  // 13 s: past the first deadline, before the new one
  while (auto m = next_control(peer, kQuiet)) EXPECT_EQ(m->type, MessageType::keepalive) << dump();
  EXPECT_EQ(state(address), PeerState::established);
  clock.advance(1ms);
  std::optional<test::ScriptedBgpPeer::Received> m;
  while ((m = next_control(peer, 10s)) && m->type == MessageType::keepalive) {
  }
  ASSERT_TRUE(m && m->notification) << dump();
  EXPECT_EQ(m->notification->code, ErrorCode::hold_timer_expired);
}

// Hold 0 on either side: the KEEPALIVE that confirms the OPEN, then none,
// and the session stays up however long the peer is silent.
TEST_F(SessionTimers, HoldZeroMeansNoKeepalivesAndNoExpiry) {
  struct Case {
    std::chrono::seconds ours;
    std::uint16_t theirs;
  };
  const Case cases[] = {{90s, 0}, {0s, 90}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("ours {} theirs {}", c.ours.count(), c.theirs));
    const std::string address = loop.address(2 + n++);
    add_scripted(address, c.ours);
    test::ScriptedBgpPeer peer(address, speaker_ip, speaker.listening_port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(establish(peer, c.theirs, address));
    clock.advance(24h);
    EXPECT_FALSE(next_control(peer, kQuiet)) << dump();
    EXPECT_FALSE(peer.closed());
    EXPECT_EQ(state(address), PeerState::established);
  }
}

// Hold times of 1 and 2 seconds are refused with OPEN Message
// Error/Unacceptable Hold Time before any KEEPALIVE.
TEST_F(SessionTimers, HoldOneOrTwoIsRefused) {
  for (std::uint16_t hold : {1, 2}) {
    SCOPED_TRACE(fmt::format("hold {}", hold));
    const std::string address = loop.address(1 + hold);
    add_scripted(address);
    test::ScriptedBgpPeer peer(address, speaker_ip, speaker.listening_port());
    ASSERT_TRUE(peer.connected());
    auto open = peer.next(Wall::now() + 10s);
    ASSERT_TRUE(open && open->type == MessageType::open) << dump();
    ASSERT_TRUE(peer.send(open_offering(hold, address)));
    auto answer = peer.next(Wall::now() + 5s);
    ASSERT_TRUE(answer) << dump();
    ASSERT_EQ(answer->type, MessageType::notification) << dump();
    ASSERT_TRUE(answer->notification);
    EXPECT_EQ(answer->notification->code, ErrorCode::open_message);
    EXPECT_EQ(answer->notification->subcode, open_error::kUnacceptableHoldTime);
    EXPECT_NE(state(address), PeerState::established);
  }
}

// A listening socket on loopback that hands out the connections our speaker
// makes to it.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  // A connection that came by `within`, as a descriptor the caller closes.
  std::optional<int> accept(Wall::duration within) {
    pollfd p{fd_, POLLIN, 0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(within).count();
    if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return std::nullopt;
    int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return std::nullopt;
    return fd;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A connection that fails is retried after the connect-retry time (less up
// to a quarter, so that peers don't retry in step), doubling per failure.
TEST_F(SessionTimers, ConnectRetryAfterTheConfiguredInterval) {
  const std::string address = loop.address(2);
  Listener listener(address);
  ASSERT_NE(listener.port(), 0);
  PeerSettings p;
  p.address = address;
  p.peer_as = kAs + 1;
  p.families = {kIpv4Unicast};
  p.remote_port = listener.port();
  p.timers.connect_retry = 8s;
  p.timers.connect_retry_max = 60s;
  // Entering Active follows arming the retry timer: counted, since the
  // state alone may still show the previous failure.
  ASSERT_TRUE(speaker.subscribe_peer_events(ctx, [this, address](const PeerEvent& e) {
    if (e.address == address && e.state == PeerState::active) ++actives;
  }));
  ASSERT_TRUE(speaker.add_peer(ctx, p));

  // Each attempt: take the connection, wait for our OPEN, hang up.
  auto fail_attempt = [&](Wall::duration within) {
    const int before = actives;
    auto fd = listener.accept(within);
    if (!fd) return false;
    std::uint8_t buffer[4096];
    pollfd pf{*fd, POLLIN, 0};
    bool opened = ::poll(&pf, 1, 10000) > 0 && ::read(*fd, buffer, sizeof buffer) > 0;
    ::close(*fd);
    return opened && test::eventually([&] { return actives == before + 1; });
  };
  ASSERT_TRUE(fail_attempt(10s)) << "the first attempt" << dump();

  std::chrono::milliseconds interval = p.timers.connect_retry;
  for (int retry = 1; retry <= 3; ++retry, interval *= 2) {
    SCOPED_TRACE(fmt::format("retry {}", retry));
    clock.advance(interval * 3 / 4 - 1ms);
    EXPECT_FALSE(listener.accept(kQuiet)) << "early" << dump();
    clock.advance(interval / 4 + 1ms);
    ASSERT_TRUE(fail_attempt(10s)) << dump();
  }
}

}  // namespace
}  // namespace cvbgp::speaker
