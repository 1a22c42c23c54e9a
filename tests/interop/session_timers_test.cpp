// The session timers on the real clock, against BIRD with hold 3: a
// full-table feed must not starve them. Their exact timing is tested on a
// manual clock in the speaker's own tests.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::speaker::interop_session_timers {
namespace {

using Clock = std::chrono::steady_clock;
const auto ctx = base::Context::background();

constexpr std::uint32_t kTimersAs = 65550;

// BIRD offers hold 3 and sends a full table; UPDATE work on our side must
// neither starve our KEEPALIVEs nor let our hold timer run out while reading
// pauses, so both sessions stay up for 20 s and every prefix arrives.
TEST(SessionTimersBird, HoldThreeSurvivesAFullTableFeed) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "bird");
  constexpr int kRoutes = 200000;
  auto sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
  test::CaseLoopback loop{test::LoopbackNet::kInteropSessionTimers};
  const std::string ours = loop.address(1), theirs = loop.address(2);
  ASSERT_TRUE(speaker.start(ctx, {kTimersAs, ours, 0}));
  test::peers::DaemonConfig config;
  config.address = theirs;
  config.port = loop.port(0);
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
  ASSERT_TRUE(test::peers::wait_until([&] { return info().state == PeerState::established; }, 30s)) << sink->text() << bird->log();
  // BIRD reads our KEEPALIVE after we read its own: its side can lag a moment.
  ASSERT_TRUE(test::peers::wait_until([&] { return bird->session(ours).established; }, 30s)) << bird->log();
  const auto since = info().last_established;
  const auto start = Clock::now();
  while (Clock::now() - start < 20s) {
    auto i = info();
    ASSERT_EQ(i.state, PeerState::established) << i.last_error << "\n" << sink->text() << bird->log();
    ASSERT_EQ(i.last_established, since) << "the session flapped";
    // An empty state is a birdc that did not answer in time, not a session down.
    const auto theirs_now = bird->session(ours);
    if (!theirs_now.state.empty()) {
      ASSERT_TRUE(theirs_now.established) << theirs_now.state << "\n" << bird->log();
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv4Unicast].received == kRoutes; }, 60s))
      << info().counters[kIpv4Unicast].received;
  EXPECT_EQ(info().last_established, since);
}

}  // namespace
}  // namespace cvbgp::speaker::interop_session_timers
