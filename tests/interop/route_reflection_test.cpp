// Our speaker as route reflector between real BIRD 2, FRR, GoBGP and ExaBGP
// peers on loopback: a daemon of the kind under test as client and as
// non-client sending routes, ExaBGP receiving as client, non-client and
// external peer, whose JSON shows every attribute as it arrived.
#include <chrono>
#include <mutex>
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

namespace cvbgp::speaker::interop_route_reflection {
namespace {

const auto ctx = base::Context::background();

constexpr std::uint32_t kOurAs = 65550;
constexpr std::uint32_t kExternalAs = 64999;

enum Role { kClient = 0, kNonClient, kExaClient, kExaNonClient, kExaExternal, kRoles };

class RouteReflection : public ::testing::TestWithParam<test::peers::Kind> {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(test::peers::available(GetParam()), kind_name(GetParam()));
    CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::exabgp), "exabgp");
    auto started = speaker.start(ctx, {kOurAs, ours, 0});
    ASSERT_TRUE(started) << started.error().message();
    our_port = speaker.listening_port();
    for (int r = 0; r < kRoles; ++r) address[r] = loop.address(r + 2);
  }

  // The case has four ports for six listeners. BIRD listens on every
  // address, so each of the two daemons of the kind under test gets a port
  // of its own; ExaBGP (and FRR, GoBGP) listen on their own address only, so
  // the three ExaBGP peers share one, as GoBGP's API listeners share the last.
  std::uint16_t port_of(int role) const { return loop.port(role < kExaClient ? role : 2); }

  void start(int role, test::peers::Kind kind, std::vector<test::peers::Route> routes, bool flowspec = false) {
    bool external = role == kExaExternal;
    test::peers::DaemonConfig config;
    config.address = address[role];
    config.port = port_of(role);
    config.api_port = loop.port(3);
    config.asn = external ? kExternalAs : kOurAs;
    test::peers::Neighbor n{ours, our_port, kOurAs, "", false, true, true, true};
    n.flowspec = flowspec;
    config.neighbors.push_back(n);
    config.routes = std::move(routes);
    daemons[role] = test::peers::start(kind, config);

    PeerSettings s;
    s.address = address[role];
    s.peer_as = config.asn;
    s.local_address = ours;
    s.remote_port = config.port;
    s.families = {kIpv4Unicast, kIpv6Unicast};
    if (flowspec) s.families.push_back(kIpv4FlowSpec);
    s.route_reflector.client = role == kClient || role == kExaClient;
    if (external) s.multihop = {true, 8};
    s.timers.connect_retry = 500ms;
    s.timers.connect_retry_max = 2000ms;
    ASSERT_TRUE(speaker.add_peer(ctx, s));
  }

  bool up(int role) {
    auto info = speaker.list_peers(ctx, address[role]);
    return info && info->front().state == PeerState::established && daemons[role]->session(ours).established;
  }

  std::optional<test::peers::ReceivedRoute> route(int role, const std::string& prefix) {
    for (auto& r : daemons[role]->received_routes())
      if (r.prefix == prefix) return r;
    return std::nullopt;
  }

  // The next hop of `prefix` in our Adj-RIB-In of `role`.
  std::string next_hop_in(int role, const std::string& prefix, Family family = kIpv4Unicast) {
    ListPathRequest r;
    r.table = TableType::adj_in;
    r.neighbor = address[role];
    r.family = family;
    r.lookup = PathLookup{prefix, LookupType::exact};
    std::string hop;
    (void)speaker.list_path(ctx, r, [&](const Destination& d) {
      auto a = d.paths.at(0).attributes;
      if (auto h = a->next_hop_for(family.afi == Afi::ipv6)) hop = h->to_string();
    });
    return hop;
  }

  std::string received(int role) {
    std::string out;
    for (auto& r : daemons[role]->received_routes()) out += r.prefix + " via " + r.next_hop + " " + r.attributes + "\n";
    out += daemons[role]->log();
    return out;
  }

  std::string dump() {
    std::string out = "\n--- ours:\n" + sink->text();
    for (int r = 0; r < kRoles; ++r)
      if (daemons[r]) out += fmt::format("\n--- {}:\n{}", address[r], daemons[r]->log());
    return out;
  }

  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  test::CaseLoopback loop{test::LoopbackNet::kInteropRouteReflection};
  const std::string ours = loop.address(1);  // the speaker, on a port of its own choosing
  std::uint16_t our_port = 0;
  std::string address[kRoles];
  std::unique_ptr<test::peers::PeerDaemon> daemons[kRoles];
  Speaker speaker{sink};
};

TEST_P(RouteReflection, ReflectsExportsAndWithdraws) {
  const auto kind = GetParam();
  start(kClient, kind,
        {{"10.30.1.0/24", {"65000:100"}, {}, {}},
         {"10.30.2.0/24", {"65535:65281"}, {}, {}},  // NO_EXPORT
         {"2001:db8:30::/48", {}, {}, {}}});
  start(kNonClient, kind, {{"10.31.1.0/24", {}, {}, {}}});
  // A route that already passed through our cluster: a loop.
  test::peers::Route looped{"10.32.1.0/24", {}, {}, {}};
  looped.originator_id = "10.99.99.99";
  looped.cluster_list = {ours};
  start(kExaClient, test::peers::Kind::exabgp, {looped}, true);
  start(kExaNonClient, test::peers::Kind::exabgp, {}, true);
  start(kExaExternal, test::peers::Kind::exabgp, {}, true);
  for (int r = 0; r < kRoles; ++r)
    ASSERT_TRUE(test::peers::wait_until([&] { return up(r); }, 40s)) << address[r] << dump();

  // Local origination: a unicast path and a FlowSpec rule with a traffic rate.
  Attributes local;
  local.origin = Origin::igp;
  local.next_hop = *base::IpAddress::parse("192.0.2.77");
  local.local_pref = 100;
  ASSERT_TRUE(speaker.add_path(ctx, {kIpv4Unicast, PrefixKey::from(*base::Prefix::parse("10.40.0.0/24")), local}));
  Attributes rate;
  rate.origin = Origin::igp;
  rate.extended_communities = {ExtendedCommunity::traffic_rate(kOurAs, 0.0f)};
  FlowSpecNlri flow{Afi::ipv4,
                    {FlowComponent::prefix_of(FlowComponentType::destination_prefix,
                                              PrefixKey::from(*base::Prefix::parse("192.0.2.0/24"))),
                     FlowComponent::of(FlowComponentType::ip_protocol, {{flow_op::kEqual, 6}}),
                     FlowComponent::of(FlowComponentType::port, {{flow_op::kEqual, 80}})}};
  ASSERT_TRUE(speaker.add_path(ctx, {kIpv4FlowSpec, flow, rate}));

  // A client's route: to the other clients, the non-clients and outside.
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaNonClient, "10.30.1.0/24").has_value(); }, 20s)) << dump();
  auto hop = next_hop_in(kClient, "10.30.1.0/24");
  for (int role : {kExaClient, kExaNonClient}) {
    ASSERT_TRUE(test::peers::wait_until([&] { return route(role, "10.30.1.0/24").has_value(); }, 20s))
        << role << dump();
    auto r = *route(role, "10.30.1.0/24");
    EXPECT_EQ(r.next_hop, hop) << r.attributes;
    EXPECT_NE(r.attributes.find(fmt::format("\"originator-id\":\"{}\"", address[kClient])), std::string::npos)
        << r.attributes;
    EXPECT_NE(r.attributes.find(fmt::format("\"cluster-list\":[\"{}\"]", ours)), std::string::npos) << r.attributes;
    EXPECT_EQ(r.communities, std::vector<std::string>{"65000:100"});
  }
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaExternal, "10.30.1.0/24").has_value(); }, 20s)) << dump();
  auto external = *route(kExaExternal, "10.30.1.0/24");
  EXPECT_EQ(external.next_hop, ours);
  EXPECT_NE(external.attributes.find(fmt::format("\"as-path\":[{}]", kOurAs)), std::string::npos) << external.attributes;
  EXPECT_EQ(external.attributes.find("originator-id"), std::string::npos) << external.attributes;
  EXPECT_EQ(external.attributes.find("local-preference"), std::string::npos) << external.attributes;

  // IPv6 with its next hop unchanged inside, ours outside (IPv4-mapped over an IPv4 session).
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaNonClient, "2001:db8:30::/48").has_value(); }, 20s))
      << dump();
  EXPECT_EQ(route(kExaNonClient, "2001:db8:30::/48")->next_hop, next_hop_in(kClient, "2001:db8:30::/48", kIpv6Unicast));
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaExternal, "2001:db8:30::/48").has_value(); }, 20s))
      << dump();
  EXPECT_EQ(route(kExaExternal, "2001:db8:30::/48")->next_hop, "::ffff:" + ours);

  // The non-client's route: to clients only.
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaClient, "10.31.1.0/24").has_value(); }, 20s)) << dump();
  EXPECT_TRUE(test::peers::wait_until([&] { return route(kClient, "10.31.1.0/24").has_value(); }, 20s))
      << received(kClient);
  EXPECT_TRUE(test::peers::wait_until([&] { return route(kExaExternal, "10.31.1.0/24").has_value(); }, 20s)) << dump();
  EXPECT_FALSE(route(kExaNonClient, "10.31.1.0/24").has_value());

  // NO_EXPORT inside only.
  EXPECT_TRUE(test::peers::wait_until([&] { return route(kExaNonClient, "10.30.2.0/24").has_value(); }, 20s)) << dump();
  EXPECT_FALSE(route(kExaExternal, "10.30.2.0/24").has_value());

  // The looped route is kept as filtered and goes nowhere.
  ListPathRequest filtered;
  filtered.table = TableType::adj_in;
  filtered.neighbor = address[kExaClient];
  filtered.include_filtered = true;
  std::vector<Destination> kept;
  ASSERT_TRUE(test::peers::wait_until(
      [&] {
        kept.clear();
        return speaker.list_path(ctx, filtered, [&](const Destination& d) { kept.push_back(d); }) && !kept.empty();
      },
      20s))
      << dump();
  ASSERT_EQ(kept.size(), 1u) << dump();
  EXPECT_TRUE(kept[0].paths[0].filtered);
  EXPECT_FALSE(route(kExaNonClient, "10.32.1.0/24").has_value());

  // Local paths: inside as given, outside with our AS and next hop.
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaExternal, "10.40.0.0/24").has_value(); }, 20s)) << dump();
  EXPECT_EQ(route(kExaExternal, "10.40.0.0/24")->next_hop, ours);
  ASSERT_TRUE(test::peers::wait_until([&] { return route(kExaNonClient, "10.40.0.0/24").has_value(); }, 20s)) << dump();
  EXPECT_EQ(route(kExaNonClient, "10.40.0.0/24")->next_hop, "192.0.2.77");
  std::string flow_text;
  ASSERT_TRUE(test::peers::wait_until(
      [&] {
        for (auto& r : daemons[kExaNonClient]->received_routes())
          if (r.prefix.find("192.0.2.0/24") != std::string::npos && r.prefix.find("flow") != std::string::npos) {
            flow_text = r.prefix + " " + r.attributes;
            return true;
          }
        return false;
      },
      20s))
      << dump();
  EXPECT_NE(flow_text.find("=tcp"), std::string::npos) << flow_text;
  EXPECT_NE(flow_text.find("=80"), std::string::npos) << flow_text;
  EXPECT_NE(flow_text.find("rate-limit:0"), std::string::npos) << flow_text;

  // Withdrawals: the client goes away, its routes with it.
  daemons[kClient].reset();
  EXPECT_TRUE(test::peers::wait_until([&] { return !route(kExaNonClient, "10.30.1.0/24").has_value(); }, 30s))
      << dump();
  EXPECT_TRUE(test::peers::wait_until([&] { return !route(kExaExternal, "2001:db8:30::/48").has_value(); }, 30s))
      << dump();
  ASSERT_TRUE(speaker.delete_path(ctx, {kIpv4Unicast, PrefixKey::from(*base::Prefix::parse("10.40.0.0/24")), local}));
  EXPECT_TRUE(test::peers::wait_until([&] { return !route(kExaClient, "10.40.0.0/24").has_value(); }, 30s)) << dump();
}

INSTANTIATE_TEST_SUITE_P(Peers, RouteReflection,
                         ::testing::Values(test::peers::Kind::bird, test::peers::Kind::frr, test::peers::Kind::gobgp,
                                           test::peers::Kind::exabgp),
                         [](const auto& info) { return test::peers::kind_name(info.param); });

}  // namespace
}  // namespace cvbgp::speaker::interop_route_reflection
