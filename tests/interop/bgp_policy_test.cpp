// Policy of the BGP server over the real speaker, against ExaBGP peers on
// loopback: a customer, an upstream and receiving edges.
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/worker_pool.hpp"
#include "bgp/fabric_tag.hpp"
#include "bgp/flowspec_rule.hpp"
#include "bgp/server.hpp"
#include "bgp/static_route_manager.hpp"
#include "http/client.hpp"
#include "policy/policy_engine.hpp"
#include "speaker/speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::bgp::interop_bgp_policy {
namespace {

constexpr std::uint32_t kLocalAs = 65550;

// Copies the rules out by value, so the result does not depend on the engine, which is destroyed
// on return.
std::vector<policy::PolicyRule> seeded_rules() {
  policy::PolicyEngine engine;
  engine.seed_defaults(kLocalAs);
  std::vector<policy::PolicyRule> rules;
  for (const auto& r : engine.list()) rules.push_back(*r);
  return rules;
}

// Asks the daemon again on each call, which is what lets the waits below poll it. The result is a
// copy of the first route with that prefix, or nullopt while there is none.
std::optional<test::peers::ReceivedRoute> route_at(test::peers::PeerDaemon& d, const std::string& prefix) {
  for (auto& r : d.received_routes())
    if (r.prefix == prefix) return r;
  return std::nullopt;
}

bool has(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

// Holds one speaker, the server on top of it and the worker pool for fabric pushes. A test calls
// start_server first, adds its neighbours and edges, and then starts ExaBGP daemons that it owns
// itself.
class BgpPolicyInterop : public testing::Test {
 protected:
  void SetUp() override { CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::exabgp), "ExaBGP"); }

  // The speaker on .1 of the case's block, its BGP listener on a port of its own choosing.
  void start_server() {
    // When this fails, the helper returns with server still null. Callers have to check
    // HasFatalFailure themselves, because an ASSERT leaves just the function it stands in.
    ASSERT_TRUE(speaker->start(ctx, {kLocalAs, loop.address(1), 0}));
    // Readable once the speaker has started. The exabgp helper copies it into each peer's
    // configuration, so peers must be created after start_server.
    our_port = speaker->listening_port();
    // The callback keeps its own shared_ptr to the speaker, so the speaker lives at least as long
    // as the callback.
    server = std::make_shared<Server>(cfg, speaker, [s = speaker] { return s->stop(base::Context::background()); });
    server->set_fabric_push_transport(pool, std::make_shared<http::CurlClient>());
  }

  std::unique_ptr<test::peers::PeerDaemon> exabgp(std::string address, std::uint16_t port, std::uint32_t asn,
                                                  std::vector<test::peers::Route> routes, bool flowspec = false) {
    test::peers::DaemonConfig config;
    config.address = std::move(address);
    config.port = port;
    config.asn = asn;
    // The speaker is the sole neighbour a daemon gets, so routes pass between daemons through the
    // server under test. A daemon whose asn equals kLocalAs is an internal peer, and with another
    // number it is an external one.
    config.neighbors.push_back({.address = loop.address(1), .port = our_port, .asn = kLocalAs, .flowspec = flowspec});
    config.routes = std::move(routes);
    return test::peers::start(test::peers::Kind::exabgp, config);
  }

  // A failed listing or an unknown address counts as not established, so a caller that polls
  // simply tries again.
  bool established(const std::string& address) {
    auto n = server->list_neighbors(ctx);
    if (!n) return false;
    for (auto& x : *n)
      if (x.neighbor_ip == address) return x.status == "established";
    return false;
  }

  std::string dump() {
    std::string out = "\n--- speaker:\n" + sink->text();
    for (auto* d : daemons)
      if (d) out += "\n--- " + d->config().address + ":\n" + d->log();
    return out;
  }

  // Also runs after a failed start, hence the null check. The server is stopped before the pool,
  // and join then waits for the pool's threads to finish.
  void TearDown() override {
    if (server) server->stop();
    pool->stop();
    pool->join();
  }

  base::Context ctx = base::Context::background();
  test::CaseLoopback loop{test::LoopbackNet::kInteropBgpPolicy};
  // Built from loop, so it must stay declared after it: members are initialised in declaration
  // order. Reflection matters because the edges peer inside kLocalAs, and BGP does not otherwise
  // pass a route from one internal peer to another.
  ServerConfig cfg{.asn = kLocalAs, .router_id = loop.address(1), .cluster_id = loop.address(1), .rr_enabled = true};
  test::LogCapture logs{base::log::Level::info};
  std::shared_ptr<test::MemoryLogSink> sink = std::make_shared<test::MemoryLogSink>();
  std::shared_ptr<speaker::Speaker> speaker = std::make_shared<speaker::Speaker>(sink);
  std::shared_ptr<base::WorkerPool> pool = std::make_shared<base::WorkerPool>(2);
  std::shared_ptr<Server> server;
  std::uint16_t our_port = 0;
  // Raw pointers to daemons owned by the test body, there for dump(). They end with the body's
  // locals, so dump() must not be called from TearDown.
  std::vector<test::peers::PeerDaemon*> daemons;
};

// Follows one customer through import filtering, policy rules and export, then adds static routes
// and FlowSpec rules towards the edge, and finally withdraws the customer's authorisation while
// its session is up. The stages share the same sessions, so their order matters.
TEST_F(BgpPolicyInterop, CustomerFilterRulesStaticRoutesAndFlowSpec) {
  start_server();
  if (HasFatalFailure()) return;
  const std::string customer_ip = loop.address(2), upstream_ip = loop.address(3), edge_ip = loop.address(4);
  ASSERT_TRUE(server->add_neighbor(ctx, {.id = "cust-acme", .peer_asn = 64501, .peer_type = "customer",
                                         .neighbor_ip = customer_ip, .is_enabled = true}));
  ASSERT_TRUE(server->add_neighbor(ctx, {.id = "ups-1", .peer_asn = 64502, .peer_type = "upstream",
                                         .neighbor_ip = upstream_ip, .is_enabled = true}));
  ASSERT_TRUE(server->add_edge(ctx, {.id = "e-hou", .name = "hou", .short_name = "hou", .peer_ip = edge_ip,
                                     .is_enabled = true}));

  auto authorised = [](std::string cidr, bool yes = true) {
    return Prefix{.prefix = std::move(cidr), .is_authorized = yes, .is_active = true};
  };
  std::vector<Prefix> prefixes{authorised("10.71.1.0/24"), authorised("10.71.2.0/24"), authorised("10.71.3.0/24"),
                               authorised("10.71.4.0/24", false)};
  server->set_prefixes("cust-acme", prefixes);
  ASSERT_TRUE(server->add_prefix_filter(ctx, "cust-acme", prefixes));
  // Applied twice on purpose: the count below expects a single policy with a single statement, so
  // a repeated call must replace the filter and not add to it.
  ASSERT_TRUE(server->add_prefix_filter(ctx, "cust-acme", prefixes));
  ASSERT_TRUE(server->assign_import_policy(ctx, customer_ip, "cust-acme"));
  server->rebuild_fabric_policies(ctx, {});
  ASSERT_TRUE(server->apply_policy_rules(ctx, seeded_rules()));
  EXPECT_EQ(server->policy_compile_state().compiled, 8);

  auto policies = speaker->list_policies(ctx);
  ASSERT_TRUE(policies);
  int customer_policies = 0;
  for (const auto& p : *policies)
    if (p.name == "customer-cust-acme-import") {
      ++customer_policies;
      EXPECT_EQ(p.statements.size(), 1u);
    }
  EXPECT_EQ(customer_policies, 1);

  // One route for each outcome: a plain one, one with the well-known no-export community
  // 65535:65281, one with a large community asking for a prepend, and one that is not authorised.
  auto customer = exabgp(customer_ip, loop.port(0), 64501,
                         {{"10.71.1.0/24", {}, {}, {}},
                          {"10.71.2.0/24", {"65535:65281"}, {}, {}},
                          {"10.71.3.0/24", {}, {"65550:0:201"}, {}},
                          {"10.71.4.0/24", {}, {}, {}}});
  auto upstream = exabgp(upstream_ip, loop.port(1), 64502, {});
  auto edge = exabgp(edge_ip, loop.port(2), kLocalAs, {}, /*flowspec=*/true);
  daemons = {customer.get(), upstream.get(), edge.get()};
  // Waits for all three sessions before any route is checked, so a peer that never connects is
  // reported by its address and not as a missing route.
  for (const auto& ip : {customer_ip, upstream_ip, edge_ip})
    ASSERT_TRUE(test::peers::wait_until([&] { return established(ip); }, 40s)) << ip << dump();

  // The customer's route at the edge: local preference 150 and the customer tag.
  ASSERT_TRUE(test::peers::wait_until([&] { return route_at(*edge, "10.71.1.0/24").has_value(); }, 20s)) << dump();
  auto at_edge = *route_at(*edge, "10.71.1.0/24");
  EXPECT_EQ(at_edge.local_pref, 150u) << dump();
  EXPECT_TRUE(has(at_edge.large_communities, "65550:0:100")) << dump();

  // 65550:0:201 asks for one prepend towards upstreams.
  ASSERT_TRUE(test::peers::wait_until([&] { return route_at(*upstream, "10.71.3.0/24").has_value(); }, 20s)) << dump();
  // The local AS appears once for the normal external hop and once more for the requested prepend,
  // followed by the customer's 64501. The route without the community, checked next, has it just
  // once.
  EXPECT_EQ(route_at(*upstream, "10.71.3.0/24")->as_path, (std::vector<std::uint32_t>{65550, 65550, 64501})) << dump();
  EXPECT_EQ(route_at(*upstream, "10.71.1.0/24")->as_path, (std::vector<std::uint32_t>{65550, 64501})) << dump();

  // No-export is never sent; the unauthorised prefix is filtered in the Adj-RIB-In.
  EXPECT_FALSE(route_at(*edge, "10.71.2.0/24")) << dump();
  // Routes from the same customer session have already reached this peer, so the absence is not
  // merely a session that is still down.
  EXPECT_FALSE(route_at(*upstream, "10.71.2.0/24")) << dump();
  EXPECT_FALSE(route_at(*edge, "10.71.4.0/24")) << dump();
  auto received = server->list_received_routes(ctx, customer_ip);
  ASSERT_TRUE(received) << received.error().message();
  std::map<std::string, bool> filtered;
  for (const auto& r : *received) filtered[r.prefix] = r.filtered;
  // The no-export route is expected as false: it passes the import filter and is held back on
  // export. Just the unauthorised prefix is marked as filtered.
  EXPECT_EQ(filtered, (std::map<std::string, bool>{
                          {"10.71.1.0/24", false}, {"10.71.2.0/24", false}, {"10.71.3.0/24", false}, {"10.71.4.0/24", true}}))
      << dump();

  // Static routes towards the edge: next hop its peer_ip, the attributes of the route.
  StaticRouteManager statics(server);
  ASSERT_TRUE(statics.add_route(ctx, {.id = "s1", .prefix = "10.99.0.0/24", .edge_ids = {"e-hou"},
                                      .communities = {"0:9"}, .local_pref = 250, .is_active = true}));
  ASSERT_TRUE(statics.add_route(ctx, {.id = "s6", .prefix = "2001:db8:99::/48", .edge_ids = {"e-hou"}, .is_active = true}));
  ASSERT_TRUE(test::peers::wait_until(
      [&] { return route_at(*edge, "10.99.0.0/24") && route_at(*edge, "2001:db8:99::/48"); }, 20s))
      << dump();
  auto s1 = *route_at(*edge, "10.99.0.0/24");
  EXPECT_EQ(s1.next_hop, edge_ip);
  EXPECT_EQ(s1.local_pref, 250u);
  // The short form 0:9 given on the route comes out with the local AS in front, as 65550:0:9, next
  // to the 65550:0:200 that the route did not ask for.
  EXPECT_EQ(s1.large_communities, (std::vector<std::string>{"65550:0:200", "65550:0:9"}));
  // No local_pref was set on this route, and it arrives with 100.
  EXPECT_EQ(route_at(*edge, "2001:db8:99::/48")->local_pref, 100u);

  ASSERT_TRUE(statics.add_route(ctx, {.id = "s1", .prefix = "10.99.1.0/24", .edge_ids = {"e-hou"}, .is_active = true}));
  ASSERT_TRUE(
      test::peers::wait_until([&] { return !route_at(*edge, "10.99.0.0/24") && route_at(*edge, "10.99.1.0/24"); }, 20s))
      << dump();
  ASSERT_TRUE(statics.remove_route(ctx, "s1"));
  ASSERT_TRUE(test::peers::wait_until([&] { return !route_at(*edge, "10.99.1.0/24"); }, 20s)) << dump();

  // FlowSpec: discard and rate limit as traffic-rate communities.
  FlowSpecRule discard{.id = "fs1", .dst_prefix = "192.0.2.0/24", .protocol = 6, .dst_port = "80", .action = "discard"};
  FlowSpecRule police{.id = "fs2", .dst_prefix = "198.51.100.0/24", .action = "rate-limit", .rate_limit = 800};
  ASSERT_TRUE(server->add_flow_spec_rule(ctx, discard));
  ASSERT_TRUE(server->add_flow_spec_rule(ctx, police));
  // The daemon reports FlowSpec rules and ordinary routes in one list, so the rules are picked out
  // by the words in their printed form.
  auto flows = [&] {
    std::vector<test::peers::ReceivedRoute> out;
    for (auto& r : edge->received_routes())
      if (r.prefix.find("flow") != std::string::npos || r.prefix.find("destination") != std::string::npos)
        out.push_back(r);
    return out;
  };
  ASSERT_TRUE(test::peers::wait_until([&] { return flows().size() == 2; }, 20s)) << dump();
  std::map<std::string, std::vector<std::string>> by_flow;
  for (auto& f : flows()) by_flow[f.prefix] = f.extended_communities;
  // Joins the rules and their communities into one text, so the checks do not depend on the order
  // or the exact layout in which ExaBGP prints them.
  std::string all;
  for (auto& [k, v] : by_flow) {
    all += k + " ->";
    for (auto& c : v) all += " " + c;
    all += "\n";
  }
  EXPECT_NE(all.find("192.0.2.0/24"), std::string::npos) << all;
  EXPECT_NE(all.find("=80"), std::string::npos) << all;
  // A discard is a rate of zero. The text rate-limit:800 does not contain rate-limit:0, so the
  // policing rule cannot satisfy this check by accident.
  EXPECT_NE(all.find("rate-limit:0"), std::string::npos) << all;
  EXPECT_NE(all.find("rate-limit:800"), std::string::npos) << all;
  ASSERT_TRUE(server->remove_flow_spec_rule(ctx, discard));
  ASSERT_TRUE(server->remove_flow_spec_rule(ctx, police));
  ASSERT_TRUE(test::peers::wait_until([&] { return flows().empty(); }, 20s)) << dump();

  // De-authorising everything drops every customer route already held.
  for (auto& p : prefixes) p.is_authorized = false;
  // The customer announces nothing new here, so the changed filter has to be applied to routes
  // that were accepted earlier.
  ASSERT_TRUE(server->add_prefix_filter(ctx, "cust-acme", prefixes));
  ASSERT_TRUE(test::peers::wait_until(
      [&] { return !route_at(*edge, "10.71.1.0/24") && !route_at(*upstream, "10.71.3.0/24"); }, 20s))
      << dump();
  auto after = server->list_received_routes(ctx, customer_ip);
  ASSERT_TRUE(after);
  for (const auto& r : *after) EXPECT_TRUE(r.filtered) << r.prefix;
}

// Puts three edges into one fabric, with daemons behind A and B, and checks two results: a route
// from A reaches B with A's origin tag, and each edge's HTTP API is sent the fabric configuration.
// The stub for C refuses with 401 to exercise the rejection path.
TEST_F(BgpPolicyInterop, FabricEdgesExchangeRoutesWithTheirOriginTags) {
  start_server();
  if (HasFatalFailure()) return;
  const std::string a_ip = loop.address(2), b_ip = loop.address(3), c_ip = loop.address(4);
  test::HttpStub api_a, api_b, api_denied;
  for (auto* s : {&api_a, &api_b}) s->on("POST", "/api/fabric-config", {.status = 200});
  api_denied.on("POST", "/api/fabric-config", {.status = 401});
  // A is the edge given a backbone address, which the configuration pushed to B must later
  // contain.
  ASSERT_TRUE(server->add_edge(ctx, {.id = "a",
                                     .name = "A",
                                     .short_name = "A",
                                     .peer_ip = a_ip,
                                     .is_enabled = true,
                                     .fabric_id = "f1",
                                     .backbone_ip = "10.254.0.1",
                                     .api_url = api_a.url(),
                                     .api_secret = "secret-a"}));
  ASSERT_TRUE(server->add_edge(ctx, {.id = "b",
                                     .name = "B",
                                     .short_name = "B",
                                     .peer_ip = b_ip,
                                     .is_enabled = true,
                                     .fabric_id = "f1",
                                     .api_url = api_b.url(),
                                     .api_secret = "secret-b"}));
  ASSERT_TRUE(server->add_edge(
      ctx, {.id = "c", .short_name = "C", .peer_ip = c_ip, .fabric_id = "f1", .api_url = api_denied.url()}));
  std::map<std::string, Fabric> fabrics{{"f1", Fabric{.id = "f1", .name = "one"}}};

  server->rebuild_fabric_policies(ctx, fabrics);
  ASSERT_TRUE(server->apply_policy_rules(ctx, seeded_rules()));
  // Rebuilt again after the rules were applied. The checks below expect the tagging policy first
  // and four import policies in total, so neither the rule update nor the second rebuild may
  // displace or duplicate it.
  server->rebuild_fabric_policies(ctx, fabrics);
  auto import = speaker->list_policy_assignment(ctx, {}, speaker::PolicyDirection::import_);
  ASSERT_TRUE(import);
  ASSERT_FALSE(import->policies.empty());
  EXPECT_EQ(import->policies.front(), "fabric-tag-global");
  EXPECT_EQ(import->policies.size(), 4u);

  auto tag_a = origin_tag(kLocalAs, "A");
  // Announced without any community, so the tag found at B must have been added on the way through
  // the server.
  auto a = exabgp(a_ip, loop.port(0), kLocalAs, {{"10.74.0.0/24", {}, {}, {}}});
  auto b = exabgp(b_ip, loop.port(1), kLocalAs, {});
  daemons = {a.get(), b.get()};
  ASSERT_TRUE(test::peers::wait_until([&] { return established(a_ip) && established(b_ip); }, 40s)) << dump();
  ASSERT_TRUE(test::peers::wait_until([&] { return route_at(*b, "10.74.0.0/24").has_value(); }, 20s)) << dump();
  EXPECT_TRUE(has(route_at(*b, "10.74.0.0/24")->large_communities, tag_a)) << dump();

  // The pushes arrive asynchronously, so the test waits for at least two per edge before it reads
  // the latest body.
  ASSERT_TRUE(test::peers::wait_until(
      [&] { return api_a.count("POST", "/api/fabric-config") >= 2 && api_b.count("POST", "/api/fabric-config") >= 2; },
      20s));
  auto body_b = base::parse_json(api_b.requests().back().body).value();
  // The entry pairs A's backbone address with A's origin tag, which ties the tagged routes to that
  // next hop.
  EXPECT_EQ(body_b["next_hop_map"][0]["backbone_ip"], "10.254.0.1");
  EXPECT_EQ(body_b["next_hop_map"][0]["community"], tag_a);
  EXPECT_EQ(body_b["accept_communities"].size(), 3u);
  // Each edge has its own secret, and the request to B must carry B's and not A's.
  EXPECT_EQ(api_b.requests().back().header("X-Edge-Secret"), "secret-b");
  EXPECT_TRUE(test::peers::wait_until([&] { return !logs.with_message("Edge rejected fabric config").empty(); }, 20s));
  // Checked last, once the pushes and the rejection have been logged, so the capture already
  // covers the messages in which a secret could appear.
  EXPECT_FALSE(logs.contains("secret-a") || logs.contains("secret-b"));
}

}  // namespace
}  // namespace cvbgp::bgp::interop_bgp_policy
