// Sessions of our speaker against real BIRD 2, FRR, GoBGP and ExaBGP.
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "speaker/transport/socket_options.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::speaker::interop_sessions {
namespace {

// Runs one in-process speaker against one external BGP daemon, whose kind is the test parameter,
// and checks what both ends report. A test calls bring_up, which starts the speaker, then the
// daemon, then adds the peer, and afterwards polls both sides until a deadline. Peer state changes
// are appended to a list by the speaker's callback, so the tests take the same mutex before they
// read it. Failed waits print the logs of both ends.
const auto ctx = base::Context::background();

// Our speaker on .1 of the case's block and a port of its own choosing, the
// daemon on .2 and the case's first port, so that ctest can run every test
// of every daemon side by side.
struct Slot {
  std::string ours, theirs;
  std::uint16_t our_port, their_port;
};

constexpr std::uint32_t kOurAs = 65550;  // needs 4 octets: AS_TRANS in OPEN

class Interop : public ::testing::TestWithParam<test::peers::Kind> {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(test::peers::available(GetParam()), kind_name(GetParam()));
  }

  // Our speaker and the daemon, both configured towards each other.
  void bring_up(std::uint32_t their_as, std::string our_password = "", std::string their_password = "") {
    // Our port stays 0 here, because it is known only once the speaker listens; the daemon's
    // config below needs the real number, so the speaker starts first.
    s = {loop.address(1), loop.address(2), 0, loop.port(0)};
    ASSERT_TRUE(speaker.start(ctx, {kOurAs, s.ours, 0}));
    s.our_port = speaker.listening_port();
    // Subscribed before the peer is added, so that the first session's OPENSENT and OPENCONFIRM
    // are in the list when expect_ordered looks for them.
    ASSERT_TRUE(speaker.subscribe_peer_events(ctx, [this](const PeerEvent& e) {
      std::lock_guard lock(m);
      events.push_back(e.state);
    }));
    test::peers::DaemonConfig config;
    config.address = s.theirs;
    config.port = s.their_port;
    config.api_port = loop.port(1);
    config.asn = their_as;
    config.neighbors.push_back({s.ours, s.our_port, kOurAs, their_password, false, true, true, true});
    // Two IPv4 routes and one IPv6 route: the tests wait for exactly these counts, so a change
    // here must be carried over to them.
    config.routes = {{"10.20.1.0/24", {"65000:100"}, {}, {}},
                     {"10.20.2.0/24", {}, {}, 50},
                     {"2001:db8:20::/48", {}, {}, {}}};
    daemon = test::peers::start(GetParam(), config);

    settings.address = s.theirs;
    settings.peer_as = their_as;
    settings.local_address = s.ours;
    settings.remote_port = s.their_port;
    settings.password = std::move(our_password);
    settings.families = {kIpv4Unicast, kIpv6Unicast};
    // Only the eBGP cases, such as 64512 against 65550, set multihop; with equal AS numbers the
    // default stays.
    if (their_as != kOurAs) settings.multihop = {true, 8};
    // Retries of 0.5 to 2 s leave room for several dials within the tests' waits of 30 and 40 s.
    settings.timers.connect_retry = 500ms;
    settings.timers.connect_retry_max = 2000ms;
    ASSERT_TRUE(speaker.add_peer(ctx, settings));
  }

  // Usable only after bring_up has added the peer, since front() needs a non-empty list.
  PeerInfo info() { return speaker.list_peers(ctx, s.theirs).value().front(); }
  bool established() { return info().state == PeerState::established; }
  // The two ends reach Established at slightly different moments, so one side's word is not
  // enough.
  bool both_up() { return established() && daemon->session(s.ours).established; }
  std::string dump() { return "\n--- ours:\n" + sink->text() + "\n--- theirs:\n" + daemon->log(); }

  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  test::CaseLoopback loop{test::LoopbackNet::kInteropSessions};
  Slot s;
  PeerSettings settings;
  std::unique_ptr<test::peers::PeerDaemon> daemon;
  std::mutex m;
  std::vector<PeerState> events;
  Speaker speaker{sink};  // after `events`: it delivers there until it is gone
};

// The caller holds the mutex while this walks the list.
void expect_ordered(const std::vector<PeerState>& events) {
  // Every establishment was preceded by OPENSENT and OPENCONFIRM in that order.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i] != PeerState::established) continue;
    // Also keeps the unsigned i - 2 from wrapping around. A failure here leaves only this helper;
    // the calling test goes on.
    ASSERT_GE(i, 2u);
    EXPECT_EQ(events[i - 1], PeerState::openconfirm);
    EXPECT_EQ(events[i - 2], PeerState::opensent);
  }
}

TEST_P(Interop, IbgpEstablishesAndCountsRoutesPerFamily) {
  bring_up(kOurAs);
  ASSERT_TRUE(test::peers::wait_until([&] { return both_up(); }, 30s)) << dump();
  auto i = info();
  EXPECT_EQ(i.negotiated, (std::vector<Family>{kIpv4Unicast, kIpv6Unicast})) << dump();
  EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv4Unicast].received == 2; }, 15s)) << dump();
  EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv6Unicast].received == 1; }, 15s)) << dump();
  std::lock_guard lock(m);
  expect_ordered(events);
  EXPECT_EQ(events.back(), PeerState::established);
}

TEST_P(Interop, EbgpWithFourOctetAsEstablishes) {
  bring_up(64512);
  ASSERT_TRUE(test::peers::wait_until([&] { return both_up(); }, 30s)) << dump();
  EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv4Unicast].received == 2; }, 15s)) << dump();
}

TEST_P(Interop, AdministrativeShutdownCarriesTheCommunication) {
  if (GetParam() == test::peers::Kind::exabgp)
    GTEST_SKIP() << "the launcher does not read ExaBGP's NOTIFICATION report yet";
  bring_up(64512);
  ASSERT_TRUE(test::peers::wait_until([&] { return both_up(); }, 30s)) << dump();
  // A copy, so that the untouched settings can bring the session back at the end.
  auto down = settings;
  down.shutdown = true;
  down.shutdown_communication = "cv-bgp maintenance, ticket 4711";
  ASSERT_TRUE(speaker.update_peer(ctx, down));
  // The text may turn up in the session's last error or in the log, so both are searched.
  ASSERT_TRUE(test::peers::wait_until(
      [&] { return (daemon->session(s.ours).last_error + daemon->log()).find("ticket 4711") != std::string::npos; },
      15s))
      << dump();
  EXPECT_FALSE(daemon->session(s.ours).established);
  // Longer than our own longest retry interval of 2 s, so a dial from our side would show as well.
  std::this_thread::sleep_for(3s);  // the daemon keeps trying; we refuse
  EXPECT_EQ(info().state, PeerState::idle) << dump();
  ASSERT_TRUE(speaker.update_peer(ctx, settings));
  EXPECT_TRUE(test::peers::wait_until([&] { return both_up(); }, 40s)) << dump();
}

TEST_P(Interop, HardResetReconnects) {
  bring_up(kOurAs);
  ASSERT_TRUE(test::peers::wait_until([&] { return both_up(); }, 30s)) << dump();
  auto first = info().last_established;
  ASSERT_TRUE(speaker.hard_reset(ctx, s.theirs, "hard reset from the test"));
  // Without the newer timestamp the wait could end at once on the old session, before the reset
  // has taken effect.
  ASSERT_TRUE(test::peers::wait_until([&] { return both_up() && info().last_established > first; }, 40s)) << dump();
  std::lock_guard lock(m);
  expect_ordered(events);
}

TEST_P(Interop, Md5MatchingPasswordEstablishes) {
  if (!transport::md5_supported()) GTEST_SKIP() << "the kernel refuses TCP_MD5SIG";
  bring_up(64512, "s3cret-key", "s3cret-key");
  EXPECT_TRUE(test::peers::wait_until([&] { return both_up(); }, 30s)) << dump();
}

TEST_P(Interop, Md5WrongPasswordNeverEstablishes) {
  if (!transport::md5_supported()) GTEST_SKIP() << "the kernel refuses TCP_MD5SIG";
  bring_up(64512, "s3cret-key", "other-key");
  // That something never happens cannot be polled for; 6 s gives several retries the time to fail.
  std::this_thread::sleep_for(6s);
  EXPECT_FALSE(established()) << dump();
  EXPECT_FALSE(daemon->session(s.ours).established);
  std::lock_guard lock(m);
  // Catches a session that came up briefly and was down again by the checks above.
  for (auto e : events) EXPECT_NE(e, PeerState::established);
}

// Six tests for each of four daemons make 24 cases; the kind's name becomes the suffix and must be
// unique.
INSTANTIATE_TEST_SUITE_P(Peers, Interop,
                         ::testing::Values(test::peers::Kind::bird, test::peers::Kind::frr, test::peers::Kind::gobgp,
                                           test::peers::Kind::exabgp),
                         [](const auto& info) { return test::peers::kind_name(info.param); });

}  // namespace
}  // namespace cvbgp::speaker::interop_sessions
