// Hold timer and KEEPALIVE pacing on the wire: a scripted peer offers a hold time and then does exactly what the case says, and
// the bytes our speaker sends are read back with their arrival times. BIRD
// with hold 3 checks that a full-table feed does not starve the timers.
#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/speaker.hpp"
#include "support/free_port.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"
#include "support/scripted_bgp_peer.hpp"

namespace cvbgp::speaker {
namespace {

using Clock = test::ScriptedBgpPeer::Clock;
const auto ctx = base::Context::background();

constexpr std::uint32_t kTimersAs = 65550;
const std::string kSpeakerAddress = "127.0.123.1";

class SessionTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(speaker.start(ctx, {kTimersAs, kSpeakerAddress, 0}));
  }

  // Adds the scripted peer at `address` (passive on our side: it dials).
  void add_scripted(const std::string& address) {
    PeerSettings p;
    p.address = address;
    p.peer_as = kTimersAs;
    p.local_address = kSpeakerAddress;
    p.families = {kIpv4Unicast};
    p.passive = true;
    ASSERT_TRUE(speaker.add_peer(ctx, p));
  }

  static std::vector<std::uint8_t> open_offering(std::uint16_t hold, const std::string& address) {
    Capabilities caps;
    caps.multiprotocol = {kIpv4Unicast};
    caps.route_refresh = true;
    in_addr id{};
    ::inet_pton(AF_INET, address.c_str(), &id);
    return encode_open(Open::make(kTimersAs, hold, ntohl(id.s_addr), caps));
  }

  // Connects, exchanges OPENs and answers our OPEN's KEEPALIVE, so that the
  // speaker reaches Established; returns the speaker's first KEEPALIVE time.
  std::optional<Clock::time_point> establish(test::ScriptedBgpPeer& peer, std::uint16_t hold,
                                             const std::string& address) {
    auto open = peer.next(Clock::now() + 10s);
    if (!open || open->type != MessageType::open) return std::nullopt;
    if (!peer.send(open_offering(hold, address))) return std::nullopt;
    auto keepalive = peer.next(Clock::now() + 10s);
    if (!keepalive || keepalive->type != MessageType::keepalive) return std::nullopt;
    if (!peer.send(encode_keepalive())) return std::nullopt;
    return keepalive->at;
  }

  std::string dump() { return "\n--- ours:\n" + sink->text(); }

  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
};

// A silent peer: KEEPALIVEs about every hold/3, then Hold Timer Expired
// about `hold` after the last thing it sent.
TEST_F(SessionTimers, SilentPeerGetsKeepalivesThenHoldTimerExpired) {
  const std::string address = "127.0.123.2";
  add_scripted(address);
  test::ScriptedBgpPeer peer(address, kSpeakerAddress, speaker.listening_port());
  ASSERT_TRUE(peer.connected());
  auto first = establish(peer, 3, address);
  ASSERT_TRUE(first) << dump();
  const auto silent_since = Clock::now();

  std::vector<Clock::time_point> keepalives{*first};
  std::optional<test::ScriptedBgpPeer::Received> notification;
  while (auto m = peer.next(silent_since + 8s)) {
    if (m->type == MessageType::keepalive) keepalives.push_back(m->at);
    if (m->type == MessageType::notification) {
      notification = m;
      break;
    }
  }
  ASSERT_TRUE(notification) << "no NOTIFICATION within 8 s" << dump();
  ASSERT_TRUE(notification->notification);
  EXPECT_EQ(notification->notification->code, ErrorCode::hold_timer_expired);
  EXPECT_EQ(notification->notification->subcode, 0);
  auto after = std::chrono::duration<double>(notification->at - silent_since).count();
  EXPECT_GT(after, 2.5) << "hold 3 expired early";
  EXPECT_LT(after, 4.5) << "hold 3 expired late";
  // Negotiated hold 3: one KEEPALIVE a second, give or take the jitter.
  ASSERT_GE(keepalives.size(), 3u) << dump();
  for (std::size_t i = 1; i < keepalives.size(); ++i) {
    auto gap = std::chrono::duration<double>(keepalives[i] - keepalives[i - 1]).count();
    EXPECT_GT(gap, 0.5) << "KEEPALIVE " << i;
    EXPECT_LT(gap, 1.5) << "KEEPALIVE " << i;
  }
  EXPECT_TRUE(test::peers::wait_until(
      [&] { return speaker.list_peers(ctx, address).value().front().state != PeerState::established; }, 5s));
}

// Hold times of 1 and 2 seconds are refused with OPEN Message
// Error/Unacceptable Hold Time before any KEEPALIVE.
TEST_F(SessionTimers, HoldOneOrTwoIsRefused) {
  for (std::uint16_t hold : {1, 2}) {
    SCOPED_TRACE(fmt::format("hold {}", hold));
    const std::string address = fmt::format("127.0.123.{}", 10 + hold);
    add_scripted(address);
    test::ScriptedBgpPeer peer(address, kSpeakerAddress, speaker.listening_port());
    ASSERT_TRUE(peer.connected());
    auto open = peer.next(Clock::now() + 10s);
    ASSERT_TRUE(open && open->type == MessageType::open) << dump();
    ASSERT_TRUE(peer.send(open_offering(hold, address)));
    auto answer = peer.next(Clock::now() + 5s);
    ASSERT_TRUE(answer) << dump();
    ASSERT_EQ(answer->type, MessageType::notification) << dump();
    ASSERT_TRUE(answer->notification);
    EXPECT_EQ(answer->notification->code, ErrorCode::open_message);
    EXPECT_EQ(answer->notification->subcode, open_error::kUnacceptableHoldTime);
    EXPECT_NE(speaker.list_peers(ctx, address).value().front().state, PeerState::established);
  }
}

// Hold 0: the KEEPALIVE that confirms the OPEN and then none, and the
// session stays up without any traffic.
TEST_F(SessionTimers, HoldZeroSendsNoFurtherKeepalive) {
  const std::string address = "127.0.123.3";
  add_scripted(address);
  test::ScriptedBgpPeer peer(address, kSpeakerAddress, speaker.listening_port());
  ASSERT_TRUE(peer.connected());
  ASSERT_TRUE(establish(peer, 0, address)) << dump();
  ASSERT_TRUE(test::peers::wait_until(
      [&] { return speaker.list_peers(ctx, address).value().front().state == PeerState::established; }, 5s));
  // Nothing is due either way for 5 s (End-of-RIB may still come).
  const auto until = Clock::now() + 5s;
  while (auto m = peer.next(until)) {
    EXPECT_EQ(m->type, MessageType::update) << "message type " << int(m->type) << dump();
  }
  EXPECT_EQ(speaker.list_peers(ctx, address).value().front().state, PeerState::established);
}

// BIRD offers hold 3 and sends a full table; UPDATE work on our side must
// neither starve our KEEPALIVEs nor let our hold timer run out while reading
// pauses, so both sessions stay up for 20 s and every prefix arrives.
TEST(SessionTimersBird, HoldThreeSurvivesAFullTableFeed) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "bird");
  constexpr int kRoutes = 200000;
  auto sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
  const std::string ours = "127.0.123.20", theirs = "127.0.123.21";
  ASSERT_TRUE(speaker.start(ctx, {kTimersAs, ours, 0}));
  test::peers::DaemonConfig config;
  config.address = theirs;
  config.port = test::free_port(theirs.c_str());
  config.asn = kTimersAs;
  test::peers::Neighbor n;
  n.address = ours;
  n.port = speaker.listening_port();
  n.asn = kTimersAs;
  n.ipv6 = false;
  n.hold_time = 3;
  config.neighbors.push_back(n);
  // Distinct /24s from 11.0.0.0 upwards.
  for (int i = 0; i < kRoutes; ++i)
    config.routes.push_back({fmt::format("{}.{}.{}.0/24", 11 + i / 65536, (i / 256) % 256, i % 256), {}, {}, {}});
  auto bird = test::peers::start(test::peers::Kind::bird, config);

  PeerSettings p;
  p.address = theirs;
  p.peer_as = kTimersAs;
  p.local_address = ours;
  p.remote_port = config.port;
  p.families = {kIpv4Unicast};
  p.timers.connect_retry = 500ms;
  p.timers.connect_retry_max = 2000ms;
  ASSERT_TRUE(speaker.add_peer(ctx, p));
  auto info = [&] { return speaker.list_peers(ctx, theirs).value().front(); };
  ASSERT_TRUE(test::peers::wait_until([&] { return info().state == PeerState::established; }, 30s))
      << sink->text() << bird->log();
  const auto since = info().last_established;
  const auto start = Clock::now();
  while (Clock::now() - start < 20s) {
    auto i = info();
    ASSERT_EQ(i.state, PeerState::established) << i.last_error << "\n" << sink->text() << bird->log();
    ASSERT_EQ(i.last_established, since) << "the session flapped";
    ASSERT_TRUE(bird->session(ours).established) << bird->log();
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv4Unicast].received == kRoutes; }, 60s))
      << info().counters[kIpv4Unicast].received;
  EXPECT_EQ(info().last_established, since);
}

}  // namespace
}  // namespace cvbgp::speaker
