// ROUTE-REFRESH from a real peer (`birdc reload in` on a BIRD client,
// ExaBGP's route-refresh command) makes it ask for our Adj-RIB-Out again; we
// send it again, the client's table is the same as before and no session flaps.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::speaker::interop_route_refresh {
namespace {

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

// Our speaker with three paths, a client daemon of the given kind, the
// session up and the table delivered: the speaker on .1 of the case's block
// and a port of its own choosing, the client on .2 and the case's first port.
struct RefreshSetup {
  test::CaseLoopback loop{test::LoopbackNet::kInteropRouteRefresh};
  std::string ours = loop.address(1), theirs = loop.address(2);
  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
  std::unique_ptr<test::peers::PeerDaemon> client;
  std::vector<std::pair<Family, std::string>> paths{{kIpv4Unicast, "10.125.1.0/24"},
                                                    {kIpv4Unicast, "10.125.2.0/24"},
                                                    {kIpv6Unicast, "2001:db8:125::/48"}};

  // Fatal failures end the calling test through ASSERT_NO_FATAL_FAILURE.
  void start(test::peers::Kind kind) {
    ASSERT_TRUE(speaker.start(ctx, {kRefreshAs, ours, 0}));
    test::peers::DaemonConfig config;
    config.address = theirs;
    config.port = loop.port(0);
    config.asn = kRefreshAs;
    test::peers::Neighbor n;
    n.address = ours;
    n.port = speaker.listening_port();
    n.asn = kRefreshAs;
    n.route_refresh = true;
    config.neighbors.push_back(n);
    client = test::peers::start(kind, config);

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
    ASSERT_TRUE(test::peers::wait_until(
        [&] { return info().state == PeerState::established && client->session(ours).established; }, 30s))
        << dump();
    ASSERT_TRUE(test::peers::wait_until([&] { return table().size() == paths.size(); }, 15s)) << dump();
  }

  PeerInfo info() { return speaker.list_peers(ctx, theirs).value().front(); }
  std::string dump() { return "\n--- ours:\n" + sink->text() + "\n--- theirs:\n" + client->log(); }
  std::set<RouteView> table() {
    std::set<RouteView> t;
    for (const auto& r : client->received_routes()) t.emplace(r.prefix, r.next_hop, r.attributes);
    return t;
  }

  // Three refreshes asked by `refresh`, each seen by `received` (a count of
  // paths delivered so far) as one more copy of the table, with the same
  // table and the same session at the end of each.
  void check_refreshes(const std::function<void()>& refresh, const std::function<std::size_t()>& received) {
    const auto before = table();
    const auto since = info().last_established;
    const auto delivered = received();
    ASSERT_EQ(delivered, paths.size());
    for (int round = 1; round <= 3; ++round) {
      SCOPED_TRACE(fmt::format("refresh {}", round));
      refresh();
      // Every path comes again, once per refresh.
      EXPECT_TRUE(test::peers::wait_until([&] { return received() == delivered + round * paths.size(); }, 15s))
          << received() << dump();
      EXPECT_EQ(table(), before);
      EXPECT_EQ(info().state, PeerState::established);
      EXPECT_EQ(info().last_established, since) << "the session flapped";
      EXPECT_TRUE(client->session(ours).established) << dump();
    }
    EXPECT_EQ(client->session(ours).last_error, "") << dump();
  }
};

TEST(RouteRefresh, BirdReloadInGetsTheAdjRibOutAgainWithoutAFlap) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "bird");
  RefreshSetup s;
  ASSERT_NO_FATAL_FAILURE(s.start(test::peers::Kind::bird));
  s.check_refreshes(
      [&] {
        auto answer = s.client->control("reload in n0");
        ASSERT_NE(answer.find("reload"), std::string::npos) << answer;
      },
      [&] { return bird_updates_received(*s.client); });
}

TEST(RouteRefresh, ExaBgpRouteRefreshGetsTheAdjRibOutAgainWithoutAFlap) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::exabgp), "exabgp");
  RefreshSetup s;
  ASSERT_NO_FATAL_FAILURE(s.start(test::peers::Kind::exabgp));
  s.check_refreshes(
      [&] {
        // One ROUTE-REFRESH per family: both resend their part of the table.
        s.client->control("announce route-refresh ipv4 unicast");
        s.client->control("announce route-refresh ipv6 unicast");
      },
      [&] { return s.client->received_announcements(); });
}

}  // namespace
}  // namespace cvbgp::speaker::interop_route_refresh
