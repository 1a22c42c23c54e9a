// Import and export policy on the wire: BIRD 2 feeds our route reflector,
// GoBGP is a reflected client and shows what policy made of the routes.
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::speaker::interop_policy {
namespace {

// Puts the speaker between two real iBGP daemons and reads the effect of policy on either side of
// it. Routes leave the source daemon, pass import policy into the speaker's Adj-RIB-In, are
// reflected, pass export policy and arrive at the client daemon, where at_client reads them. Each
// test hands bring_up its routes and an install function, then polls adj_in for import verdicts or
// client_holds for the client's set, since UPDATEs can arrive after the sessions are up. The event
// map is shared with the speaker's callback and guarded by the fixture's mutex.
const auto ctx = base::Context::background();
constexpr std::uint32_t kAs = 65550;

struct Capture : base::log::Sink {
  std::mutex m;
  std::string text;
  void write(std::string_view line) override {
    std::lock_guard lock(m);
    text += line;
  }
};

SetMatch any(std::string name) { return {std::move(name), MatchType::any}; }

class PolicyInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto kind : {test::peers::Kind::bird, test::peers::Kind::gobgp})
      CVBGP_REQUIRE_PROGRAM(test::peers::available(kind), kind_name(kind));
  }

  // Our speaker (.1, a port of its own choosing), the BIRD source (.2) and
  // the GoBGP client (.3) of the case's block; `install` sets policy up
  // before any route arrives.
  template <typename Install>
  void bring_up(std::vector<test::peers::Route> routes, Install install) {
    ASSERT_TRUE(speaker.start(ctx, {kAs, ours, 0}));
    const auto port = speaker.listening_port();
    ASSERT_TRUE(speaker.subscribe_peer_events(ctx, [this](const PeerEvent& e) {
      std::lock_guard lock(m);
      events[e.address].push_back(e.state);
    }));
    const std::pair<const std::string*, std::uint16_t> peers[] = {{&source, loop.port(0)}, {&client, loop.port(1)}};
    for (const auto& [address, their_port] : peers) {
      PeerSettings p;
      p.address = *address;
      p.peer_as = kAs;
      p.local_address = ours;
      // The daemons listen on ports taken from the case's block, so the speaker must be told where
      // to connect.
      p.remote_port = their_port;
      p.families = {kIpv4Unicast};
      // Routes learned from one iBGP peer go to another only by reflection; with this flag on both
      // peers, the source's routes reach the client.
      p.route_reflector.client = true;
      // The peers are added before their daemons run, so early connects may fail; short retry
      // delays keep the wait for the sessions short.
      p.timers.connect_retry = 500ms;
      p.timers.connect_retry_max = 2000ms;
      ASSERT_TRUE(speaker.add_peer(ctx, p));
    }
    // GoBGP refuses loopback next hops: the client gets a documentation
    // address instead, set by an export statement that decides nothing.
    ok(speaker.add_defined_set(ctx, {DefinedSetType::neighbor, "clients", {}, {client + "/32"}}));
    Statement next_hop{"lab-next-hop", {}, {}};
    next_hop.conditions.neighbor_set = any("clients");
    next_hop.actions.next_hop = "192.0.2.254";
    ok(speaker.add_policy(ctx, {"lab", {next_hop}}, false));
    ok(speaker.add_policy_assignment(ctx, {{}, PolicyDirection::export_, {"lab"}, DefaultAction::accept}));
    // Policy goes in before either daemon starts, so the first UPDATE already meets it and no soft
    // reset is needed.
    install();
    test::peers::DaemonConfig bird;
    bird.address = source;
    bird.port = loop.port(0);
    bird.asn = kAs;
    bird.neighbors.push_back(towards_us(port));
    bird.routes = std::move(routes);
    source_daemon = test::peers::start(test::peers::Kind::bird, bird);
    test::peers::DaemonConfig gobgp;
    gobgp.address = client;
    gobgp.port = loop.port(1);
    gobgp.api_port = loop.port(2);
    gobgp.asn = kAs;
    gobgp.neighbors.push_back(towards_us(port));
    client_daemon = test::peers::start(test::peers::Kind::gobgp, gobgp);
    ASSERT_TRUE(test::peers::wait_until([&] { return established(source) && established(client); }, 40s)) << dump();
  }

  // ASSERT_TRUE returns from this helper alone: the failure is recorded, and the caller runs on.
  static void ok(const base::Result<void>& r) { ASSERT_TRUE(r) << r.error().message(); }

  // A daemon's iBGP session to our speaker, IPv4 only.
  test::peers::Neighbor towards_us(std::uint16_t port) const {
    test::peers::Neighbor n;
    n.address = ours;
    n.port = port;
    n.asn = kAs;
    n.ipv6 = false;
    return n;
  }

  // Needs a configured address: front() on an empty list is undefined, so call it after add_peer.
  PeerInfo info(const std::string& address) { return speaker.list_peers(ctx, address).value().front(); }
  bool established(const std::string& address) { return info(address).state == PeerState::established; }

  // The client's routes by prefix.
  std::map<std::string, test::peers::ReceivedRoute> at_client() {
    std::map<std::string, test::peers::ReceivedRoute> out;
    // The key is copied before r is moved from, because a pair builds its first member first. If a
    // prefix comes twice, emplace keeps the first route.
    for (auto& r : client_daemon->received_routes()) out.emplace(r.prefix, std::move(r));
    return out;
  }
  std::vector<std::string> prefixes_at_client() {
    std::vector<std::string> out;
    for (const auto& [p, r] : at_client()) out.push_back(p);
    return out;
  }
  bool client_holds(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    return prefixes_at_client() == expected;
  }

  // The source's Adj-RIB-In: prefix → filtered.
  std::map<std::string, bool> adj_in(bool include_filtered) {
    std::map<std::string, bool> out;
    ListPathRequest request;
    request.table = TableType::adj_in;
    request.neighbor = source;
    // With false, paths that import policy rejected are left out; with true they come along,
    // marked filtered.
    request.include_filtered = include_filtered;
    auto r = speaker.list_path(ctx, request, [&](const Destination& d) {
      for (const auto& p : d.paths) out[d.prefix] = p.filtered;
    });
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }

  std::string dump() {
    std::string routes;
    for (const auto& p : prefixes_at_client()) routes += p + " ";
    return "\n--- client holds: " + routes + "\n--- ours:\n" + sink->text + "\n--- source:\n" +
           (source_daemon ? source_daemon->log() : "") + "\n--- client:\n" + (client_daemon ? client_daemon->log() : "");
  }

  // The customer filter: authorised prefixes accepted, the rest refused.
  void customer_filter(std::vector<PrefixSetEntry> authorised) {
    ok(speaker.add_defined_set(ctx, {DefinedSetType::prefix, "customer-c1-prefixes", std::move(authorised), {}}));
    // The statement only accepts. A route outside the set matches nothing and falls to the
    // assignment's default, reject, which applies to the source neighbour alone.
    Statement accept{"customer-c1-import-accept", {}, {}};
    accept.conditions.prefix_set = any("customer-c1-prefixes");
    accept.actions.route_action = RouteAction::accept;
    ok(speaker.add_policy(ctx, {"customer-c1-import", {accept}}, true));
    ok(speaker.add_policy_assignment(
        ctx, {{source}, PolicyDirection::import_, {"customer-c1-import"}, DefaultAction::reject}));
  }

  std::shared_ptr<Capture> sink = std::make_shared<Capture>();
  test::CaseLoopback loop{test::LoopbackNet::kInteropPolicy};
  const std::string ours = loop.address(1), source = loop.address(2), client = loop.address(3);
  std::unique_ptr<test::peers::PeerDaemon> source_daemon, client_daemon;
  std::mutex m;
  std::map<std::string, std::vector<PeerState>> events;
  Speaker speaker{sink};  // after `events`: it delivers there until it is gone
};

TEST_F(PolicyInterop, NeighbourImportWithDefaultRejectKeepsOnlyAuthorisedPrefixes) {
  bring_up({{"10.31.1.0/24", {}, {}, {}},
            {"10.31.2.0/24", {}, {}, {}},
            {"10.31.130.0/24", {}, {}, {}},
            {"10.31.131.0/25", {}, {}, {}}},
           [&] {
             customer_filter({{"10.31.1.0/24", 0, 0}, {"10.31.128.0/17", 0, 24}});
           });
  ASSERT_TRUE(test::peers::wait_until([&] { return adj_in(true).size() == 4; }, 20s)) << dump();
  EXPECT_EQ(adj_in(true), (std::map<std::string, bool>{{"10.31.1.0/24", false},
                                                        {"10.31.130.0/24", false},
                                                        {"10.31.131.0/25", true},
                                                        {"10.31.2.0/24", true}}));
  EXPECT_EQ(adj_in(false).size(), 2u);
  const auto counters = info(source).counters[kIpv4Unicast];
  EXPECT_EQ(counters.received, 4u);
  EXPECT_EQ(counters.accepted, 2u);
  EXPECT_TRUE(test::peers::wait_until([&] { return client_holds({"10.31.1.0/24", "10.31.130.0/24"}); }, 20s)) << dump();
}

TEST_F(PolicyInterop, GlobalImportSetsLocalPrefAndAddsALargeCommunity) {
  bring_up({{"10.32.1.0/24", {"65000:1"}, {"64999:0:1"}, {}}}, [&] {
    Statement tag{"mark-all", {}, {}};
    tag.actions.local_pref = 250;
    // add leaves the large communities a route came with, so 64999:0:1 must still be there beside
    // 65550:1:7 at the client.
    tag.actions.large_communities.add = {"65550:1:7"};
    tag.actions.route_action = RouteAction::accept;
    ok(speaker.add_policy(ctx, {"mark", {tag}}, false));
    ok(speaker.add_policy_assignment(ctx, {{}, PolicyDirection::import_, {"mark"}, DefaultAction::accept}));
  });
  ASSERT_TRUE(test::peers::wait_until([&] { return client_holds({"10.32.1.0/24"}); }, 20s)) << dump();
  const auto route = at_client().at("10.32.1.0/24");
  EXPECT_EQ(route.local_pref, 250u) << dump();
  auto large = route.large_communities;
  std::sort(large.begin(), large.end());
  EXPECT_EQ(large, (std::vector<std::string>{"64999:0:1", "65550:1:7"})) << dump();
  EXPECT_EQ(route.communities, std::vector<std::string>{"65000:1"});
  // This comes from the export statement of bring_up, not from the import policy under test.
  EXPECT_EQ(route.next_hop, "192.0.2.254");
}

TEST_F(PolicyInterop, ExportPrependsAndRejectsByCommunity) {
  bring_up({{"10.33.1.0/24", {"65000:666"}, {}, {}}, {"10.33.2.0/24", {}, {}, {}}}, [&] {
    ok(speaker.add_defined_set(ctx, {DefinedSetType::community, "blackholed", {}, {"65000:666"}}));
    Statement drop{"drop-blackholed", {}, {}};
    drop.conditions.community_set = any("blackholed");
    drop.actions.route_action = RouteAction::reject;
    Statement prepend{"prepend-to-clients", {}, {}};
    prepend.conditions.neighbor_set = any("clients");
    prepend.actions.as_path_prepend = AsPathPrepend{64999, 2};
    ok(speaker.add_policy(ctx, {"client-export", {drop, prepend}}, false));
    ok(speaker.add_policy_assignment(ctx, {{}, PolicyDirection::export_, {"client-export"}, DefaultAction::accept}));
  });
  // Both routes are past import here, so the one missing at the client was held back by export
  // policy.
  ASSERT_TRUE(test::peers::wait_until([&] { return adj_in(false).size() == 2; }, 20s)) << dump();
  ASSERT_TRUE(test::peers::wait_until([&] { return client_holds({"10.33.2.0/24"}); }, 20s)) << dump();
  std::this_thread::sleep_for(1s);  // a late UPDATE would carry the refused route
  EXPECT_TRUE(client_holds({"10.33.2.0/24"})) << dump();
  // A route that originates in the same AS has an empty path over iBGP, so the prepended numbers
  // are the whole of it.
  EXPECT_EQ(at_client().at("10.33.2.0/24").as_path, (std::vector<std::uint32_t>{64999, 64999})) << dump();
}

TEST_F(PolicyInterop, SoftResetInAfterReplacingAPrefixSetAcceptsAFormerlyRejectedRoute) {
  bring_up({{"10.34.1.0/24", {}, {}, {}}, {"10.34.2.0/24", {}, {}, {}}}, [&] {
    customer_filter({{"10.34.1.0/24", 0, 0}});
  });
  ASSERT_TRUE(test::peers::wait_until([&] { return adj_in(true).size() == 2; }, 20s)) << dump();
  ASSERT_TRUE(test::peers::wait_until([&] { return client_holds({"10.34.1.0/24"}); }, 20s)) << dump();
  const auto established_at = info(source).last_established;
  std::size_t events_before;
  {
    // The callback appends under this mutex; the block releases it before the waits below, or
    // event delivery would stall.
    std::lock_guard lock(m);
    events_before = events[source].size();
  }

  // The policy names the set, so new content under the same name changes the filter without
  // touching policy or assignment.
  ok(speaker.add_defined_set(
      ctx, {DefinedSetType::prefix, "customer-c1-prefixes", {{"10.34.1.0/24", 0, 0}, {"10.34.2.0/24", 0, 0}}, {}}));
  ok(speaker.soft_reset(ctx, source, SoftResetDirection::in, "policy update"));
  EXPECT_TRUE(test::peers::wait_until([&] { return client_holds({"10.34.1.0/24", "10.34.2.0/24"}); }, 20s)) << dump();
  EXPECT_EQ(adj_in(false).size(), 2u);

  EXPECT_TRUE(established(source));
  // A session that dropped and came back would pass the state check alone; its newer timestamp and
  // its extra events would give it away.
  EXPECT_EQ(info(source).last_established, established_at) << "the session stayed up";
  std::lock_guard lock(m);
  EXPECT_EQ(events[source].size(), events_before);
}

}  // namespace
}  // namespace cvbgp::speaker::interop_policy
