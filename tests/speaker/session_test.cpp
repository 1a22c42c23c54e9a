// Two speakers in one process, talking over loopback.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "speaker_test_values.hpp"
#include "support/loopback.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::speaker {
namespace {

// Runs speakers against each other, and against a bare socket, to check how sessions come up, end
// and return. Each Side owns a speaker, collects its state events in a list and its log lines
// here, both under a mutex because the speaker may deliver from other threads while the test
// reads. Tests build both Sides first, since the settings for a peer need the other's listening
// port, then add peers and wait on the polled state, the last notification or the log. The
// recorded events are finally checked against the permitted state changes.
struct Lines : base::log::Sink {
  std::mutex m;
  std::vector<std::string> lines;
  void write(std::string_view line) override {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  }
  bool contains(std::string_view text) {
    std::lock_guard lock(m);
    for (auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// One side: a speaker on its own loopback address with its event record.
struct Side {
  // `diagnostics` is declared before `speaker`, so the sink exists when the speaker is built from
  // it. The event callback captures `this`, which ties it to this object's address.
  Side(std::string address, std::string router_id, std::uint32_t asn)
      : address(std::move(address)), asn(asn), diagnostics(std::make_shared<Lines>()), speaker(diagnostics) {
    EXPECT_TRUE(speaker.start(ctx, {asn, router_id, 0}));
    EXPECT_TRUE(speaker.subscribe_peer_events(ctx, [this](const PeerEvent& e) {
      std::lock_guard lock(m);
      events.push_back(e.state);
    }));
  }
  // Needs `other` to be started already, as its port is read here. Binding to `address` makes the
  // connection come from the address the other side has configured. The retry times are short so
  // that reconnecting fits within the tests' waits.
  PeerSettings towards(const Side& other) const {
    PeerSettings p;
    p.address = other.address;
    p.peer_as = other.asn;
    p.local_address = address;
    p.remote_port = other.speaker.listening_port();
    p.timers.connect_retry = 200ms;
    p.timers.connect_retry_max = 1000ms;
    return p;
  }
  PeerInfo info(const std::string& peer) { return speaker.list_peers(ctx, peer).value().front(); }
  bool established(const std::string& peer) { return info(peer).state == PeerState::established; }
  // Returns a copy, so the caller can walk it without the lock while events still arrive.
  std::vector<PeerState> seen() {
    std::lock_guard lock(m);
    return events;
  }

  std::string address;
  std::uint32_t asn;
  std::shared_ptr<Lines> diagnostics;
  std::mutex m;
  std::vector<PeerState> events;
  Speaker speaker;  // last: it delivers into `events` until it is gone
};

// Connect, OPEN, KEEPALIVE in RFC order, whichever side connected first.
bool follows_fsm(const std::vector<PeerState>& events) {
  // No state lists itself, so a repeated event fails as well. For example connect, opensent,
  // openconfirm, established passes, while connect followed by established does not.
  static const std::map<PeerState, std::set<PeerState>> allowed{
      {PeerState::idle, {PeerState::connect, PeerState::active}},
      {PeerState::connect, {PeerState::active, PeerState::opensent, PeerState::idle}},
      {PeerState::active, {PeerState::connect, PeerState::opensent, PeerState::idle}},
      {PeerState::opensent, {PeerState::openconfirm, PeerState::active, PeerState::idle}},
      {PeerState::openconfirm, {PeerState::established, PeerState::idle}},
      {PeerState::established, {PeerState::idle}},
  };
  // Every history starts from idle, which is itself not expected as the first event. An empty list
  // passes, so a caller that needs events must wait for them first.
  PeerState at = PeerState::idle;
  for (auto s : events) {
    if (!allowed.at(at).contains(s)) return false;
    at = s;
  }
  return true;
}

TEST(Sessions, EstablishResetShutDownAndComeBack) {
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSession};
  Side a(loop.address(1), "10.0.0.1", 65550);
  Side b(loop.address(2), "10.0.0.2", 65550);
  auto to_b = a.towards(b);
  // A offers one family more than B. IPv6 unicast must therefore drop out, leaving two negotiated
  // families and a counter entry for each.
  to_b.families = {kIpv4Unicast, kIpv6Unicast, kIpv4FlowSpec};
  auto to_a = b.towards(a);
  to_a.families = {kIpv4Unicast, kIpv4FlowSpec};
  ASSERT_TRUE(a.speaker.add_peer(ctx, to_b));
  ASSERT_TRUE(b.speaker.add_peer(ctx, to_a));
  ASSERT_TRUE(test::peers::wait_until([&] { return a.established(b.address) && b.established(a.address); }, 10s));

  auto info = a.info(b.address);
  EXPECT_EQ(info.negotiated, (std::vector<Family>{kIpv4Unicast, kIpv4FlowSpec}));
  EXPECT_FALSE(base::is_zero(info.last_established));
  EXPECT_EQ(info.counters.size(), 2u);
  // The event can trail the state seen through list_peers, so wait for it before judging A's
  // history. B's may still lack its last entry, which follows_fsm accepts.
  ASSERT_TRUE(test::peers::wait_until([&] { return !a.seen().empty() && a.seen().back() == PeerState::established; }, 2s));
  EXPECT_TRUE(follows_fsm(a.seen()));
  EXPECT_TRUE(follows_fsm(b.seen()));

  // A new session on both sides, not the one before `since`.
  auto reestablished = [&](base::Time since) {
    return test::peers::wait_until([&] {
      auto x = a.info(b.address), y = b.info(a.address);
      return x.state == PeerState::established && y.state == PeerState::established && x.last_established > since &&
             y.last_established > since;
    }, 10s);
  };

  // Hard reset: B hears the communication and both come back.
  auto before_reset = base::now();
  ASSERT_TRUE(a.speaker.hard_reset(ctx, b.address, "maintenance window 42"));
  ASSERT_TRUE(test::peers::wait_until([&] { return b.info(a.address).last_notification.find("maintenance window 42") != std::string::npos; }, 5s))
      << b.info(a.address).last_notification;
  EXPECT_NE(b.info(a.address).last_notification.find("administrative reset"), std::string::npos) << b.info(a.address).last_notification;
  ASSERT_TRUE(reestablished(before_reset));

  // Administrative shutdown with a communication; A stays down.
  auto down = to_b;
  // The rest of the settings stay equal to `to_b`, so the shutdown is the only change being
  // applied.
  down.shutdown = true;
  down.shutdown_communication = "planned work, back at 10:00";
  auto outcome = a.speaker.update_peer(ctx, down);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->session_restarted);

  ASSERT_TRUE(test::peers::wait_until([&] { return b.info(a.address).last_notification.find("planned work, back at 10:00") != std::string::npos; }, 5s)) << b.info(a.address).last_notification << " | a: " << a.info(b.address).last_notification << " " << a.info(b.address).last_error;
  EXPECT_NE(b.info(a.address).last_notification.find("administrative shutdown"), std::string::npos);
  // Longer than the 1000 ms cap on B's retry time, so B has time to try again and leave the
  // refusal in A's log that is checked below.
  std::this_thread::sleep_for(1500ms);  // B keeps trying; A must refuse
  EXPECT_EQ(a.info(b.address).state, PeerState::idle);
  EXPECT_FALSE(b.established(a.address));
  EXPECT_TRUE(a.diagnostics->contains("peer is shut down"));

  // Back up.
  auto before_up = base::now();
  // `to_b` was never altered, so applying it again lifts the shutdown.
  ASSERT_TRUE(a.speaker.update_peer(ctx, to_b));
  ASSERT_TRUE(reestablished(before_up));
  // Covers A's whole record since the start, including the reset, the shutdown and both returns.
  EXPECT_TRUE(follows_fsm(a.seen()));

  // Deleting tells the other side.
  ASSERT_TRUE(a.speaker.delete_peer(ctx, b.address));
  ASSERT_TRUE(test::peers::wait_until([&] { return b.info(a.address).last_notification.find("peer de-configured") != std::string::npos; }, 5s))
      << b.info(a.address).last_notification;
}

TEST(Sessions, WrongPeerAsIsRefusedInOpen) {
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSession};
  Side a(loop.address(1), "10.0.0.1", 65550);
  Side b(loop.address(2), "10.0.0.2", 64512);
  auto to_b = a.towards(b);
  // B really is 64512, and its own settings for A are right, so the mismatch can only be found by
  // A, in B's OPEN. The notification looked for on A is thus the one it sent.
  to_b.peer_as = 64513;  // not what B is
  ASSERT_TRUE(a.speaker.add_peer(ctx, to_b));
  ASSERT_TRUE(b.speaker.add_peer(ctx, b.towards(a)));
  ASSERT_TRUE(test::peers::wait_until([&] { return a.info(b.address).last_notification.find("bad peer as") != std::string::npos; }, 5s))
      << a.info(b.address).last_notification;
  EXPECT_FALSE(a.established(b.address));
}

TEST(Sessions, ConnectionFromUnconfiguredAddressIsRefused) {
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSession};
  Side a(loop.address(1), "10.0.0.1", 65550);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.open(boost::asio::ip::tcp::v4());
  // Port 0 leaves the port to the system; what matters is the source address, for which A has no
  // peer.
  s.bind({boost::asio::ip::make_address(loop.address(2)), 0});
  s.connect({boost::asio::ip::make_address("127.0.0.1"), a.speaker.listening_port()});
  char byte;
  boost::system::error_code ec;
  // One byte is enough to tell: had A sent anything, such as an OPEN, the read would succeed, `ec`
  // would stay clear and the check below would fail.
  boost::asio::read(s, boost::asio::buffer(&byte, 1), ec);  // closed without a word
  // Either error means A closed the connection; which one appears depends on how the close reaches
  // this socket.
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_TRUE(test::peers::wait_until([&] { return a.diagnostics->contains("not a configured peer"); }, 2s));
}

}  // namespace
}  // namespace cvbgp::speaker
