// An edge daemon beside its central daemon on loopback, with BIRD as the
// POP's router and as a customer: the customer's authorised routes reach the
// central and the router, the rest stays at the edge, and a restart brings
// every session back from the edge state file without rewriting it.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_edge_pair {
namespace {

constexpr std::uint32_t kAs = 65550, kCustomerAs = 64512;

std::string edge_pair_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class EdgePairBird : public ::testing::Test {
 protected:
  // The pair on .1 and .2 of the case's block, the router on .3 and the
  // customer on .4, the customer announcing 10.<tag>.1.0/24 and
  // 10.<tag>.9.0/24.
  void start(int tag, bool authorise) {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    mx_ip = loop.address(3);
    customer_ip = loop.address(4);
    allowed = fmt::format("10.{}.1.0/24", tag);
    refused = fmt::format("10.{}.9.0/24", tag);
    const auto mx_port = loop.port(2), customer_port = loop.port(3);

    base::Json peer{{"id", "cust-bird"},       {"name", "bird customer"},    {"peer_asn", kCustomerAs},
                    {"peer_type", "customer"}, {"neighbor_ip", customer_ip}, {"description", "customer on loopback"},
                    {"capabilities", nullptr}, {"is_enabled", true}};
    if (authorise) peer["auth_prefixes"] = base::Json::array({base::Json{{"prefix", allowed}}});
    pair = std::make_unique<EdgePair>(EdgePairOptions{
        .net = LoopbackNet::kInteropEdgePair,
        .asn = kAs,
        .local_mx = {{mx_ip, "mx1"}},
        .edge_peer_ports = {{mx_ip, mx_port}},
        .edge_state = base::Json{{"customers", base::Json::array({peer})}, {"prefixes", base::Json::array()}}.dump(2),
    });

    peers::DaemonConfig mx{.address = mx_ip, .port = mx_port, .asn = kAs};
    mx.neighbors.push_back({.address = pair->edge_ip(), .port = pair->edge_bgp_port(), .asn = kAs, .ipv6 = false});
    router = peers::start(peers::Kind::bird, mx);
    peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
    cust.neighbors.push_back({.address = pair->edge_ip(), .port = pair->edge_bgp_port(), .asn = kAs, .ipv6 = false});
    cust.routes = {{allowed, {}, {}, {}}, {refused, {}, {}, {}}};
    customer = peers::start(peers::Kind::bird, cust);

    ASSERT_TRUE(pair->start()) << dump();
  }

  // The edge as the central's GET /api/peers shows it.
  base::Json edge_at_central() {
    auto peers = pair->central_call("GET", "/api/peers").body;
    if (peers.is_array())
      for (const auto& p : peers)
        if (p.value("neighbor_ip", "") == pair->edge_ip()) return p;
    return nullptr;
  }

  bool router_has(const std::string& prefix) {
    auto routes = router->received_routes();
    return std::ranges::any_of(routes, [&](const auto& r) { return r.prefix == prefix; });
  }

  void expect_sessions_established() {
    EXPECT_TRUE(router->wait_established(pair->edge_ip(), 60s)) << "edge-router" << dump();
    EXPECT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << "edge-customer" << dump();
    base::Json edge;
    EXPECT_TRUE(eventually([&] { return (edge = edge_at_central()).value("status", "") == "established"; }, 60s))
        << "central-edge " << edge.dump() << dump();
  }

  std::string dump() const {
    return (pair ? pair->dump() : std::string()) + (router ? "\n--- router:\n" + router->log() : std::string()) +
           (customer ? "\n--- customer:\n" + customer->log() : std::string());
  }

  CaseLoopback loop{LoopbackNet::kInteropEdgePair};
  std::string mx_ip, customer_ip, allowed, refused;
  std::unique_ptr<EdgePair> pair;
  std::unique_ptr<peers::PeerDaemon> router, customer;
};

TEST_F(EdgePairBird, AuthorisedRoutesReachCentralAndRouterAndARestartBringsThemBack) {
  start(131, /*authorise=*/true);
  if (IsSkipped() || HasFatalFailure()) return;
  expect_sessions_established();

  base::Json edge;
  EXPECT_TRUE(eventually([&] { return (edge = edge_at_central()).value("prefixes_received", -1) == 1; }, 30s))
      << edge.dump() << dump();
  EXPECT_TRUE(eventually([&] { return router_has(allowed); }, 30s)) << dump();
  EXPECT_FALSE(router_has(refused)) << dump();

  // The edge saves the central's fabric push made at registration; from then
  // on, a restart must leave its state file as it is.
  ASSERT_TRUE(pair->edge().wait_for_output("Fabric config received from central", kStartWait)) << dump();
  const auto state_before = edge_pair_file_text(pair->edge_state_path());
  ASSERT_EQ(pair->stop_edge(), 0) << dump();
  EXPECT_TRUE(router->wait_down(pair->edge_ip(), 30s)) << dump();
  ASSERT_TRUE(pair->start_edge()) << dump();
  EXPECT_TRUE(pair->edge().wait_for_output("Edge state loaded", kLineWait)) << dump();
  EXPECT_EQ(pair->edge().err().find("Failed to restore customer peer"), std::string::npos) << dump();
  expect_sessions_established();
  EXPECT_TRUE(eventually([&] { return (edge = edge_at_central()).value("prefixes_received", -1) == 1; }, 30s))
      << edge.dump() << dump();
  EXPECT_TRUE(eventually([&] { return router_has(allowed); }, 30s)) << dump();
  EXPECT_FALSE(router_has(refused)) << dump();
  EXPECT_EQ(edge_pair_file_text(pair->edge_state_path()), state_before);
}

TEST_F(EdgePairBird, ACustomerWithoutAuthorisedPrefixesSendsNothingOn) {
  start(132, /*authorise=*/false);
  if (IsSkipped() || HasFatalFailure()) return;
  expect_sessions_established();
  // The customer's routes arrived at the edge long before the central's
  // session shows them; give them as long again to leak.
  base::Json edge;
  EXPECT_FALSE(eventually(
      [&] {
        edge = edge_at_central();
        return edge.value("prefixes_received", 0) > 0 || router_has(allowed) || router_has(refused);
      },
      5s))
      << edge.dump() << dump();
}

// The customer posted through the edge API, as the central does: posted
// under one id with two prefixes, deleted, posted under another with one,
// it has the second post's filter only; widened again under a third id the
// held route is judged again without the customer sending it anew; a
// restart ends with the same table.
class EdgePairPostedCustomer : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    const auto mx_port = loop.port(2), customer_port = loop.port(3);
    pair = std::make_unique<EdgePair>(EdgePairOptions{
        .net = LoopbackNet::kInteropEdgePair,
        .asn = kAs,
        .local_mx = {{mx_ip, "mx1"}},
        .edge_peer_ports = {{mx_ip, mx_port}, {customer_ip, customer_port}},
    });
    peers::DaemonConfig mx{.address = mx_ip, .port = mx_port, .asn = kAs};
    mx.neighbors.push_back({.address = pair->edge_ip(), .port = pair->edge_bgp_port(), .asn = kAs, .ipv6 = false});
    router = peers::start(peers::Kind::bird, mx);
    peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
    cust.neighbors.push_back({.address = pair->edge_ip(), .port = pair->edge_bgp_port(), .asn = kAs, .ipv6 = false});
    cust.routes = {{kKept, {}, {}, {}}, {kDropped, {}, {}, {}}};
    customer = peers::start(peers::Kind::bird, cust);
    ASSERT_TRUE(pair->start()) << dump();
  }

  void post(const std::string& id, const std::vector<std::string>& prefixes) {
    base::Json peer{{"id", id},           {"name", "bird customer"},    {"peer_asn", kCustomerAs},
                    {"peer_type", "customer"}, {"neighbor_ip", customer_ip}, {"is_enabled", true}};
    for (const auto& p : prefixes) peer["auth_prefixes"].push_back({{"prefix", p}});
    auto r = pair->edge_call("POST", "/api/peers", peer);
    ASSERT_EQ(r.status, 201) << r.body.dump() << dump();
  }

  // Prefix -> filtered, as the edge holds the customer's routes.
  std::map<std::string, bool> received() {
    std::map<std::string, bool> out;
    auto r = pair->edge_call("GET", "/api/peers/" + customer_ip + "/received");
    if (r.body.is_object() && r.body["routes"].is_array())
      for (const auto& route : r.body["routes"]) out[route.value("prefix", "")] = route.value("filtered", false);
    return out;
  }

  bool router_has(const std::string& prefix) {
    auto routes = router->received_routes();
    return std::ranges::any_of(routes, [&](const auto& r) { return r.prefix == prefix; });
  }
  int central_count(const std::string& prefix) {
    return pair->central_call("GET", "/api/routes/search?prefix=" + prefix).body.value("count", -1);
  }

  // The customer's table settles at `want`, and the router and the central
  // hold what it accepts.
  void expect_table(const std::map<std::string, bool>& want) {
    std::map<std::string, bool> got;
    EXPECT_TRUE(eventually([&] { return (got = received()) == want; }, 60s))
        << testing::PrintToString(got) << dump();
    for (const auto& [prefix, filtered] : want) {
      if (filtered) continue;
      EXPECT_TRUE(eventually([&] { return router_has(prefix); }, 30s)) << prefix << dump();
      EXPECT_TRUE(eventually([&] { return central_count(prefix) > 0; }, 30s)) << prefix << dump();
    }
    for (const auto& [prefix, filtered] : want) {
      if (!filtered) continue;
      EXPECT_TRUE(eventually([&] { return !router_has(prefix) && central_count(prefix) == 0; }, 30s))
          << prefix << " " << central_count(prefix) << dump();
    }
  }

  std::string dump() const {
    return (pair ? pair->dump() : std::string()) + (router ? "\n--- router:\n" + router->log() : std::string()) +
           (customer ? "\n--- customer:\n" + customer->log() : std::string());
  }

  static constexpr const char* kKept = "192.0.2.0/24";
  static constexpr const char* kDropped = "198.51.100.0/24";
  CaseLoopback loop{LoopbackNet::kInteropEdgePair};
  const std::string mx_ip = loop.address(3), customer_ip = loop.address(4);
  std::unique_ptr<EdgePair> pair;
  std::unique_ptr<peers::PeerDaemon> router, customer;
};

TEST_F(EdgePairPostedCustomer, ReplacedAuthorisationsTakeEffectAtOnceAndSurviveARestart) {
  post("a", {kKept, kDropped});
  ASSERT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  expect_table({{kKept, false}, {kDropped, false}});

  ASSERT_EQ(pair->edge_call("DELETE", "/api/peers/" + customer_ip).status, 200) << dump();
  EXPECT_TRUE(customer->wait_down(pair->edge_ip(), 60s)) << dump();
  post("b", {kKept});
  ASSERT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  expect_table({{kKept, false}, {kDropped, true}});

  // Under another id on the running session: the held route is taken now.
  post("c", {kKept, kDropped});
  expect_table({{kKept, false}, {kDropped, false}});
  // And narrowed again under one more.
  post("d", {kKept});
  expect_table({{kKept, false}, {kDropped, true}});

  ASSERT_EQ(pair->stop_edge(), 0) << dump();
  EXPECT_TRUE(customer->wait_down(pair->edge_ip(), 30s)) << dump();
  ASSERT_TRUE(pair->start_edge()) << dump();
  ASSERT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  expect_table({{kKept, false}, {kDropped, true}});
}

}  // namespace
}  // namespace cvbgp::test::interop_edge_pair
