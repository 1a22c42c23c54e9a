// The BGP server over the real speaker, against real peers on loopback.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "bgp/server.hpp"
#include "speaker/speaker.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::bgp::interop_bgp_server {
namespace {

// Runs the BGP server and its speaker inside the test process and lets BIRD or ExaBGP, started as
// daemons, peer with it over loopback. Both tests call start_server first, because the peer's
// configuration needs the port the speaker ended up with, then register the neighbour, and start
// the daemon last. From there they poll the server's listings until session state and routes have
// arrived, since both come in asynchronously, and check the details on the settled result.
// TearDown stops the server while the rest of the fixture still exists.
constexpr std::uint32_t kLocalAs = 65550;

// The daemon's BGP server on .1 of the case's block and a port of its own
// choosing, its speaker's diagnostics kept apart for failure messages.
class BgpServerInterop : public testing::Test {
 protected:
  void start_server() {
    ASSERT_TRUE(speaker->start(ctx, {kLocalAs, ours, 0}));
    // The configured port is 0, so the real one is known only after start; it is what the peer is
    // told to connect to.
    our_port = speaker->listening_port();
    // The stop callback holds its own copy of the shared pointer, so the speaker stays alive for
    // as long as the server keeps the callback.
    server = std::make_unique<Server>(cfg, speaker, [s = speaker] { return s->stop(base::Context::background()); });
  }

  // Searches the full listing and returns a copy that outlives it. A failed listing and an address
  // that is not listed both give nullopt, so a caller cannot tell the two apart.
  std::optional<Neighbor> neighbor(const std::string& address) {
    auto list = server->list_neighbors(ctx);
    if (!list) return std::nullopt;
    for (auto& n : *list)
      if (n.neighbor_ip == address) return n;
    return std::nullopt;
  }

  // Streamed into assertions, so it is built only when one fails and shows the logs up to that
  // moment. The peer's part is left out until a daemon has been started.
  std::string dump() { return "\n--- speaker:\n" + sink->text() + (daemon ? "\n--- peer:\n" + daemon->log() : ""); }

  void TearDown() override {
    // The pointer is still null when a test ends before start_server has run.
    if (server) server->stop();
  }

  base::Context ctx = base::Context::background();
  // Declaration order matters from here on: ours is taken from loop, cfg from ours, and speaker
  // from sink. Destruction runs the other way, so the peer daemon goes before the server, and the
  // server before the fixture's hold on the speaker.
  test::CaseLoopback loop{test::LoopbackNet::kInteropBgpServer};
  const std::string ours = loop.address(1);
  std::uint16_t our_port = 0;
  ServerConfig cfg{.asn = kLocalAs, .router_id = ours, .cluster_id = ours, .rr_enabled = true};
  test::LogCapture logs{base::log::Level::info};
  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  std::shared_ptr<speaker::Speaker> speaker = std::make_shared<speaker::Speaker>(sink);
  std::unique_ptr<Server> server;
  std::unique_ptr<test::peers::PeerDaemon> daemon;
};

TEST_F(BgpServerInterop, BirdAsRouteReflectorClient) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "BIRD");
  const std::string bird = loop.address(2);
  start_server();
  ASSERT_TRUE(server->add_ibgp_neighbor(ctx, bird, "bird", "BIRD client"));

  test::peers::DaemonConfig config;
  config.address = bird;
  config.port = loop.port(0);
  config.asn = kLocalAs;
  config.neighbors.push_back({.address = ours, .port = our_port, .asn = kLocalAs});
  config.routes = {{"10.61.1.0/24", {"65000:100"}, {}, {}},
                   {"10.61.2.0/24", {}, {}, {}},
                   {"2001:db8:61::/48", {}, {}, {}}};
  daemon = test::peers::start(test::peers::Kind::bird, config);

  ASSERT_TRUE(test::peers::wait_until(
      [&] {
        auto n = neighbor(bird);
        return n && n->status == "established";
      },
      30s))
      << dump();
  // Three is the two IPv4 prefixes plus the IPv6 one, so the count fits only when both address
  // families have delivered. Routes follow establishment, hence a second wait.
  EXPECT_TRUE(test::peers::wait_until([&] { return neighbor(bird)->prefixes_received == 3; }, 15s))
      << neighbor(bird)->prefixes_received << dump();

  // The watcher sees the establishment too, once its event arrives: the
  // listing reads the session's state from the speaker and may be first.
  EXPECT_TRUE(test::peers::wait_until(
      [&] {
        return std::ranges::any_of(logs.with_message("Peer state change"),
                                   [&](const auto& e) { return e["peer"] == bird && e["state"] == "ESTABLISHED"; });
      },
      10s))
      << dump();
  EXPECT_EQ(server->get_neighbor(ctx, bird)->status, "established");

  // The speaker was told what an internal route-reflector client is.
  auto peers = speaker->list_peers(ctx, bird);
  ASSERT_TRUE(peers);
  EXPECT_TRUE(peers->front().settings.route_reflector.client);
  EXPECT_EQ(peers->front().settings.local_address, ours);

  auto first = neighbor(bird)->uptime_seconds;
  // The second reading must be strictly greater than the first, so an uptime that is set once and
  // then stands still fails after 10 s.
  EXPECT_TRUE(test::peers::wait_until([&] { return neighbor(bird)->uptime_seconds > first; }, 10s)) << dump();

  daemon.reset();
  ASSERT_TRUE(test::peers::wait_until([&] { return neighbor(bird)->status != "established"; }, 30s)) << dump();
  // Uptime must fall back to zero with the session and not keep its last value.
  EXPECT_EQ(neighbor(bird)->uptime_seconds, 0u);
}

// The result points into the caller's vector and is valid only while that vector is unchanged; the
// test looks routes up after the polling that reassigns it has ended. An absent prefix gives
// nullptr.
const ReceivedRoute* find_route(const std::vector<ReceivedRoute>& routes, std::string_view prefix) {
  for (const auto& r : routes)
    if (r.prefix == prefix) return &r;
  return nullptr;
}

TEST_F(BgpServerInterop, ExabgpReceivedRoutes) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::exabgp), "ExaBGP");
  const std::string exa = loop.address(2);
  start_server();

  // The neighbour's own import policy turns one prefix away.
  speaker::DefinedSet refused{.type = speaker::DefinedSetType::prefix, .name = "refused",
                              .prefixes = {{.prefix = "10.62.3.0/24"}}};
  // Each step refers to earlier ones by name or address: the policy statement names the set, and
  // the assignment names the policy and the neighbour. That fixes the order set, policy,
  // neighbour, assignment.
  ASSERT_TRUE(speaker->add_defined_set(ctx, refused));
  speaker::Statement refuse{.name = "refuse-stmt",
                            .conditions = {.prefix_set = speaker::SetMatch{.name = "refused"}},
                            .actions = {.route_action = speaker::RouteAction::reject}};
  ASSERT_TRUE(speaker->add_policy(ctx, {.name = "refuse", .statements = {refuse}}, false));
  ASSERT_TRUE(server->add_neighbor(ctx, Neighbor{.name = "exa",
                                                 .peer_asn = 64500,
                                                 .peer_type = kPeerCustomer,
                                                 .neighbor_ip = exa,
                                                 .capabilities = {kCapabilityUnicast},
                                                 .is_enabled = true}));
  ASSERT_TRUE(speaker->add_policy_assignment(
      ctx, {.scope = {.neighbor = exa}, .direction = speaker::PolicyDirection::import_, .policies = {"refuse"}}));

  test::peers::DaemonConfig config;
  config.address = exa;
  config.port = loop.port(0);
  config.asn = 64500;
  config.neighbors.push_back({.address = ours, .port = our_port, .asn = kLocalAs});
  config.routes = {
      {.prefix = "10.62.1.0/24", .communities = {"65535:65281", "64500:100"}, .as_path = "64500 64501 ( 64502 64503 )"},
      {.prefix = "10.62.2.0/24", .large_communities = {"64500:0:1"}},
      {.prefix = "10.62.3.0/24"},
      {.prefix = "2001:db8:62::/48", .communities = {"64500:6"}},
  };
  daemon = test::peers::start(test::peers::Kind::exabgp, config);

  std::vector<ReceivedRoute> routes;
  ASSERT_TRUE(test::peers::wait_until(
      [&] {
        auto r = server->list_received_routes(ctx, exa);
        // A failed listing leaves the last good one in place for the failure message. Four
        // includes the refused prefix: the listing keeps routes that import policy rejects and
        // only marks them as filtered.
        if (r) routes = *r;
        return r && r->size() == 4;
      },
      30s))
      << routes.size() << dump();

  // IPv4 first, then IPv6.
  EXPECT_EQ(routes.back().prefix, "2001:db8:62::/48");

  const auto* set = find_route(routes, "10.62.1.0/24");
  ASSERT_TRUE(set);
  // The parenthesised AS set is flattened in its written order, so "64500 64501 ( 64502 64503 )"
  // becomes four plain numbers, and the origin is the last of them, 64503, even though it stands
  // inside the set.
  EXPECT_EQ(set->as_path, (std::vector<std::uint32_t>{64500, 64501, 64502, 64503}));
  EXPECT_EQ(set->origin_asn, 64503u);
  EXPECT_EQ(set->communities, (std::vector<std::string>{"65535:65281", "64500:100"}));
  EXPECT_EQ(set->next_hop, exa);
  EXPECT_TRUE(set->best);
  EXPECT_FALSE(set->filtered);

  const auto* large = find_route(routes, "10.62.2.0/24");
  ASSERT_TRUE(large);
  // This route carries only a large community, which must not show up among the standard ones;
  // with none of those the JSON field is null, not an empty array.
  EXPECT_TRUE(base::Json(*large)["communities"].is_null());
  // The configured route has no path of its own, so just the peer's AS is left.
  EXPECT_EQ(large->as_path, std::vector<std::uint32_t>{64500});

  const auto* v6 = find_route(routes, "2001:db8:62::/48");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->next_hop, "2001:db8:ffff::1");
  EXPECT_EQ(v6->communities, std::vector<std::string>{"64500:6"});

  const auto* rejected = find_route(routes, "10.62.3.0/24");
  ASSERT_TRUE(rejected);
  EXPECT_TRUE(rejected->filtered);
  EXPECT_FALSE(rejected->best);

  const std::string stranger = loop.address(7);
  // No neighbour was ever added at this address. The call must fail rather than return an empty
  // list, and its message must name the operation and the address; the text after the colon is
  // left open.
  auto unknown = server->list_received_routes(ctx, stranger);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("listing adj-rib-in for " + stranger + ": "))
      << unknown.error().message();
}

}  // namespace
}  // namespace cvbgp::bgp::interop_bgp_server
