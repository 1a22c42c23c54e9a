// Remote administration of a running edge beside its central, with BIRD as a
// customer behind the edge: a re-link bounces only the central's session (and
// adds the central back when it was removed), and a restart from afar ends
// the process with 0, after which the customer comes back from the state file.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_edge_remote_admin_bird {
namespace {

constexpr const char* kCustomerPrefix = "10.135.1.0/24";
constexpr std::uint32_t kAs = 65550, kCustomerAs = 64512;

class EdgeRemoteAdminBird : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    customer_ip = loop.address(4);
    const auto customer_port = loop.port(2);
    base::Json peer{
        {"id", "cust-bird"},
        {"name", "bird customer"},
        {"peer_asn", kCustomerAs},
        {"peer_type", "customer"},
        {"neighbor_ip", customer_ip},
        {"description", "customer on loopback"},
        {"capabilities", nullptr},
        {"is_enabled", true},
        {"auth_prefixes", base::Json::array({base::Json{{"prefix", kCustomerPrefix}}})}};
    pair = std::make_unique<EdgePair>(EdgePairOptions{
        .net = LoopbackNet::kInteropEdgeRemoteAdminBird,
        .asn = kAs,
        .edge_peer_ports = {{customer_ip, customer_port}},
        .edge_state = base::Json{{"customers", base::Json::array({peer})}, {"prefixes", base::Json::array()}}.dump(2),
    });
    peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
    cust.neighbors.push_back({.address = pair->edge_ip(), .port = pair->edge_bgp_port(), .asn = kAs, .ipv6 = false});
    cust.routes = {{kCustomerPrefix, {}, {}, {}}};
    customer = peers::start(peers::Kind::bird, cust);
    ASSERT_TRUE(pair->start()) << dump();
  }

  // A neighbour as the central's (or the edge's) GET /api/peers shows it.
  static base::Json neighbour_in(const base::Json& list, const std::string& ip) {
    if (list.is_array())
      for (const auto& p : list)
        if (p.value("neighbor_ip", "") == ip) return p;
    return nullptr;
  }
  base::Json edge_at_central() { return neighbour_in(pair->central_call("GET", "/api/peers").body, pair->edge_ip()); }
  base::Json at_edge(const std::string& ip) { return neighbour_in(pair->edge_call("GET", "/api/peers").body, ip); }

  // When a listed session came up, on this test's clock in seconds: the
  // listings carry whole seconds of uptime, so it is known to a second.
  static double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
  static double established_at(const base::Json& n) { return seconds_now() - n.value("uptime_seconds", 0.0); }

  // The central's session to the edge once up, else null.
  base::Json central_session_up() {
    base::Json edge;
    if (!eventually([&] { return (edge = edge_at_central()).value("status", "") == "established"; }, 60s)) return nullptr;
    return edge;
  }
  // Up again on a session established after `since`.
  bool central_established_after(double since) {
    return eventually(
        [&] {
          auto edge = edge_at_central();
          return edge.value("status", "") == "established" && established_at(edge) > since;
        },
        60s);
  }

  std::string dump() const {
    return (pair ? pair->dump() : std::string()) + (customer ? "\n--- customer:\n" + customer->log() : std::string());
  }

  CaseLoopback loop{LoopbackNet::kInteropEdgeRemoteAdminBird};
  std::string customer_ip;
  std::unique_ptr<EdgePair> pair;
  std::unique_ptr<peers::PeerDaemon> customer;
};

TEST_F(EdgeRemoteAdminBird, RelinkBouncesOnlyTheCentralSessionAndAddsTheCentralBack) {
  ASSERT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  ASSERT_FALSE(central_session_up().is_null()) << dump();
  base::Json customer_before;
  ASSERT_TRUE(eventually([&] { return (customer_before = at_edge(customer_ip)).value("status", "") == "established"; },
                         30s))
      << customer_before.dump() << dump();
  // Both sessions older than the re-link by more than the listings' second.
  std::this_thread::sleep_for(2s);

  const double relink_at = seconds_now() - 0.5;
  auto relinked = pair->edge_call("POST", "/api/relink-central");
  ASSERT_EQ(relinked.status, 200) << relinked.body.dump() << dump();
  EXPECT_EQ(relinked.body["status"], "relinked");
  EXPECT_EQ(relinked.body["central"], pair->central_ip());
  EXPECT_EQ(relinked.body["re_added"], false);
  EXPECT_EQ(relinked.body["reset"], true);
  EXPECT_TRUE(central_established_after(relink_at)) << edge_at_central().dump() << dump();

  // The customer's session stayed as it was: established before the re-link.
  EXPECT_TRUE(customer->session(pair->edge_ip()).established) << dump();
  auto customer_after = at_edge(customer_ip);
  EXPECT_EQ(customer_after.value("status", ""), "established") << customer_after.dump();
  EXPECT_LT(established_at(customer_after), relink_at) << customer_before.dump() << " then " << customer_after.dump();

  // Without the central's neighbour the re-link adds it again.
  auto removed = pair->edge_call("DELETE", "/api/peers/" + pair->central_ip());
  ASSERT_EQ(removed.status, 200) << removed.body.dump() << dump();
  EXPECT_TRUE(eventually([&] { return at_edge(pair->central_ip()).is_null(); }, 10s)) << dump();
  EXPECT_TRUE(eventually([&] { return edge_at_central().value("status", "") != "established"; }, 30s)) << dump();
  const double readd_at = seconds_now() - 0.5;
  auto readded = pair->edge_call("POST", "/api/relink-central");
  ASSERT_EQ(readded.status, 200) << readded.body.dump() << dump();
  EXPECT_EQ(readded.body["re_added"], true);
  EXPECT_FALSE(at_edge(pair->central_ip()).is_null()) << dump();
  EXPECT_TRUE(central_established_after(readd_at)) << edge_at_central().dump() << dump();
  EXPECT_TRUE(customer->session(pair->edge_ip()).established) << dump();
}

TEST_F(EdgeRemoteAdminBird, RestartEndsWithZeroAndTheCustomerComesBackFromTheStateFile) {
  ASSERT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  auto restart = pair->edge_call("POST", "/api/restart");
  ASSERT_EQ(restart.status, 200) << restart.body.dump() << dump();
  EXPECT_EQ(restart.body, (base::Json{{"status", "restarting"}}));
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(pair->edge().wait(10s), 0) << dump();
  // Half a second after the answer, not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_TRUE(pair->edge().err().find("Restart requested from central - exiting for systemd restart") !=
              std::string::npos)
      << dump();
  EXPECT_EQ(pair->stop_edge(), 0);
  EXPECT_TRUE(customer->wait_down(pair->edge_ip(), 30s)) << dump();

  // The test stands in for the service manager.
  ASSERT_TRUE(pair->start_edge()) << dump();
  auto health = pair->edge_call("GET", "/health");
  EXPECT_EQ(health.status, 200) << health.body.dump();
  EXPECT_EQ(health.body.value("location", ""), "loopback") << health.body.dump();
  EXPECT_TRUE(pair->edge().wait_for_output("Edge state loaded", kLineWait)) << dump();
  EXPECT_TRUE(customer->wait_established(pair->edge_ip(), 60s)) << dump();
  EXPECT_FALSE(central_session_up().is_null()) << dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_edge_remote_admin_bird
