// ROUTE-REFRESH from a real peer: `birdc reload in` on a BIRD client makes
// it ask for our Adj-RIB-Out again; we send it again, the client's table is
// the same as before and no session flaps.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "speaker/speaker.hpp"
#include "support/free_port.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::speaker {
namespace {

using namespace std::chrono_literals;
using test::peers::wait_until;
const auto ctx = base::Context::background();

constexpr std::uint32_t kRefreshAs = 65550;

// The "received" column of every channel's "Import updates:" line.
std::uint64_t bird_updates_received(test::peers::PeerDaemon& bird) {
  auto out = bird.control("show protocols all n0");
  std::uint64_t total = 0;
  const std::string key = "Import updates:";
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    total += std::stoull(out.substr(at + key.size()));
  return total;
}

using RouteView = std::tuple<std::string, std::string, std::string>;
std::set<RouteView> table_of(test::peers::PeerDaemon& bird) {
  std::set<RouteView> t;
  for (const auto& r : bird.received_routes()) t.emplace(r.prefix, r.next_hop, r.attributes);
  return t;
}

TEST(RouteRefresh, BirdReloadInGetsTheAdjRibOutAgainWithoutAFlap) {
  if (!test::peers::available(test::peers::Kind::bird)) GTEST_SKIP() << "bird is not installed";
  const std::string ours = "127.0.123.60", theirs = "127.0.123.61";
  auto sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
  ASSERT_TRUE(speaker.start(ctx, {kRefreshAs, ours, 0}));

  test::peers::DaemonConfig config;
  config.address = theirs;
  config.port = test::free_port(theirs.c_str());
  config.asn = kRefreshAs;
  test::peers::Neighbor n;
  n.address = ours;
  n.port = speaker.listening_port();
  n.asn = kRefreshAs;
  config.neighbors.push_back(n);
  auto bird = test::peers::start(test::peers::Kind::bird, config);

  const std::vector<std::pair<Family, std::string>> paths{{kIpv4Unicast, "10.125.1.0/24"},
                                                          {kIpv4Unicast, "10.125.2.0/24"},
                                                          {kIpv6Unicast, "2001:db8:125::/48"}};
  for (const auto& [family, prefix] : paths) {
    Attributes a;
    a.origin = Origin::igp;
    a.next_hop = *base::IpAddress::parse(family == kIpv4Unicast ? ours : "2001:db8:125::1");
    a.local_pref = 100;
    a.communities = {Community{(65000u << 16) | 125}};
    ASSERT_TRUE(speaker.add_path(ctx, {family, PrefixKey::from(*base::Prefix::parse(prefix)), a}));
  }

  PeerSettings p;
  p.address = theirs;
  p.peer_as = kRefreshAs;
  p.local_address = ours;
  p.remote_port = config.port;
  p.families = {kIpv4Unicast, kIpv6Unicast};
  p.timers.connect_retry = 500ms;
  p.timers.connect_retry_max = 2000ms;
  ASSERT_TRUE(speaker.add_peer(ctx, p));
  auto info = [&] { return speaker.list_peers(ctx, theirs).value().front(); };
  auto dump = [&] { return "\n--- ours:\n" + sink->text() + "\n--- theirs:\n" + bird->log(); };
  ASSERT_TRUE(wait_until([&] { return info().state == PeerState::established && bird->session(ours).established; },
                         30s))
      << dump();
  ASSERT_TRUE(wait_until([&] { return table_of(*bird).size() == paths.size(); }, 15s)) << dump();
  const auto before = table_of(*bird);
  const auto since = info().last_established;
  const auto updates = bird_updates_received(*bird);
  ASSERT_EQ(updates, paths.size());

  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(fmt::format("reload {}", round));
    auto answer = bird->control("reload in n0");
    ASSERT_NE(answer.find("reload"), std::string::npos) << answer;
    // Every path comes again, once per refresh.
    EXPECT_TRUE(wait_until([&] { return bird_updates_received(*bird) == updates + round * paths.size(); }, 15s))
        << bird_updates_received(*bird) << dump();
    EXPECT_EQ(table_of(*bird), before);
    EXPECT_EQ(info().state, PeerState::established);
    EXPECT_EQ(info().last_established, since) << "the session flapped";
    EXPECT_TRUE(bird->session(ours).established) << dump();
  }
  EXPECT_EQ(bird->session(ours).last_error, "") << dump();
}

}  // namespace
}  // namespace cvbgp::speaker
