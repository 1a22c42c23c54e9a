// An edge driven from its central through the central's remote-control
// routes, with BIRD as the edge's customer: status, peer creation, switching
// off and on, removal; and, where the edge serves them, its configuration,
// restart, re-link and backbone routes.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_edge_remote_bird {
namespace {

// Two tests send requests through the central's remote routes and check the effect where it lands:
// in BIRD's session, in the edge's own answers as relayed, and in the files the edge keeps on
// disk. The first takes one customer through creation, disabling, enabling and removal, each step
// starting from the session state the last one left. The second pushes the edge's masked
// configuration back to it and restarts it. Both end by searching the central's log for kSecret,
// once the remote calls are done.
constexpr std::uint32_t kAs = 65550, kCustomerAs = 64516;
constexpr const char* kSecret = "remote-edge-secret";

// Binary mode keeps the bytes as stored, so two reads can be compared exactly. A file that can't
// be opened gives an empty string, not an error.
std::string edge_remote_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parsing runs with exceptions off, so a missing or broken file yields false just as an absent
// peer does. The state stays non-const because operator[] then adds null for a missing "customers"
// key, which the array check turns away.
bool edge_remote_state_has_peer(const std::string& path, const std::string& ip) {
  auto state = base::Json::parse(edge_remote_read(path), nullptr, false);
  if (!state.is_object() || !state["customers"].is_array()) return false;
  for (const auto& c : state["customers"])
    if (c.value("neighbor_ip", "") == ip) return true;
  return false;
}

// Takes the configuration to lie in the state file's directory: /tmp/x/state.json gives
// /tmp/x/config.yaml. The path must contain a slash.
std::string edge_remote_config_path(const EdgePair& pair) {
  const auto state = pair.edge_state_path();
  return state.substr(0, state.rfind('/')) + "/config.yaml";
}

TEST(EdgeRemoteBird, CustomerPeerIsDrivenThroughTheCentral) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  CaseLoopback loop{LoopbackNet::kInteropEdgeRemoteBird};
  const auto customer_ip = loop.address(6);
  const auto customer_port = loop.port(2);
  // The customer's port is given here, before the edge starts, because the peer created later
  // through the API carries only an address.
  EdgePair pair({.net = LoopbackNet::kInteropEdgeRemoteBird, .asn = kAs, .edge_peer_ports = {{customer_ip, customer_port}}, .edge_secret = kSecret});
  peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
  cust.neighbors.push_back({.address = pair.edge_ip(), .port = pair.edge_bgp_port(), .asn = kAs, .ipv6 = false});
  auto customer = peers::start(peers::Kind::bird, cust);
  ASSERT_TRUE(pair.start()) << pair.dump();
  auto dump = [&] { return pair.dump() + "\n--- customer:\n" + customer->log(); };
  const std::string remote = "/api/edges/" + pair.edge_id() + "/remote";

  // The central route reflector's session comes up first.
  base::Json status;
  // Each poll overwrites the outer status, so the failure text and the two checks after it use the
  // last answer. One session is expected because the edge has no customer yet, although BIRD is
  // already running.
  EXPECT_TRUE(eventually(
      [&] {
        status = pair.central_call("GET", remote + "/status").body;
        return status.value("peers_established", 0) == 1;
      },
      60s))
      << status.dump() << dump();
  EXPECT_EQ(status.value("mode", ""), "edge");
  // The default of -1 makes a missing field fail instead of passing as zero customers.
  EXPECT_EQ(status.value("customers", -1), 0);

  auto added = pair.central_call("POST", remote + "/peers",
                                 base::Json{{"name", "bird customer"},
                                            {"peer_asn", kCustomerAs},
                                            {"peer_type", "customer"},
                                            {"neighbor_ip", customer_ip},
                                            {"is_enabled", true}});
  ASSERT_EQ(added.status, 201) << added.body.dump() << dump();
  EXPECT_EQ(added.body, base::Json({{"status", "peer_added"}}));
  ASSERT_TRUE(customer->wait_established(pair.edge_ip(), 60s)) << dump();
  // Two is the central's session plus the customer's; the total must match as well, so no further
  // peer may be configured.
  EXPECT_TRUE(eventually(
      [&] {
        status = pair.central_call("GET", remote + "/status").body;
        return status.value("peers_established", 0) == 2 && status.value("peers_total", 0) == 2;
      },
      30s))
      << status.dump();
  EXPECT_EQ(status.value("customers", -1), 1);

  auto peers = pair.central_call("GET", remote + "/peers");
  ASSERT_EQ(peers.status, 200) << peers.body.dump();
  // Stays false both when the customer is missing from the list and when it is listed with another
  // AS number.
  bool listed = false;
  for (const auto& p : peers.body)
    if (p.value("neighbor_ip", "") == customer_ip) listed = p.value("peer_asn", 0u) == kCustomerAs;
  EXPECT_TRUE(listed) << peers.body.dump();

  // The session must be seen down before the peer is enabled again; otherwise the wait for an
  // established session could be met by the old one.
  auto off = pair.central_call("POST", remote + "/peers/" + customer_ip + "/disable");
  EXPECT_EQ(off.body, base::Json({{"status", "peer_disabled"}}));
  EXPECT_TRUE(customer->wait_down(pair.edge_ip(), 30s)) << dump();
  auto on = pair.central_call("POST", remote + "/peers/" + customer_ip + "/enable");
  EXPECT_EQ(on.body, base::Json({{"status", "peer_enabled"}}));
  EXPECT_TRUE(customer->wait_established(pair.edge_ip(), 60s)) << dump();

  // Shows that the helper finds the peer before the removal. Without this, the EXPECT_FALSE below
  // would also pass on a file that can't be read.
  ASSERT_TRUE(edge_remote_state_has_peer(pair.edge_state_path(), customer_ip));
  auto removed = pair.central_call("DELETE", remote + "/peers/" + customer_ip);
  EXPECT_EQ(removed.body, base::Json({{"status", "peer_removed"}})) << dump();
  EXPECT_TRUE(customer->wait_down(pair.edge_ip(), 30s)) << dump();
  EXPECT_FALSE(edge_remote_state_has_peer(pair.edge_state_path(), customer_ip));
  // The peer is already gone, so a repeated removal must come back as an error and not as another
  // peer_removed.
  auto gone = pair.central_call("DELETE", remote + "/peers/" + customer_ip);
  EXPECT_EQ(gone.status, 502) << gone.body.dump();

  // Nothing the central logged carries the edge's secret.
  EXPECT_EQ(pair.central().err().find(kSecret), std::string::npos);
}

// The edge's administration routes, where this edge build serves them.
TEST(EdgeRemoteBird, ConfigurationRelinkAndBackboneThroughTheCentral) {
  EdgePair pair({.net = LoopbackNet::kInteropEdgeRemoteBird, .asn = kAs, .edge_secret = kSecret});
  ASSERT_TRUE(pair.start()) << pair.dump();
  // Asked of the edge directly, so that a 404 is the edge's own answer and not one from the
  // central's remote route.
  if (pair.edge_call("GET", "/api/config").status == 404) GTEST_SKIP() << "this edge has no administration routes";
  const std::string remote = "/api/edges/" + pair.edge_id() + "/remote";

  if (pair.edge_call("GET", "/api/backbone-health").status != 404) {
    auto health = pair.central_call("GET", remote + "/backbone-health");
    EXPECT_EQ(health.status, 200) << health.body.dump();
    EXPECT_EQ(health.body.value("configured", true), false) << health.body.dump();
  }

  // The re-link is expected to report a reset, so the central's session has to be up first. With
  // no customer in this test it is the only one counted.
  EXPECT_TRUE(eventually([&] { return pair.central_call("GET", remote + "/status").body.value("peers_established", 0) == 1; },
                         60s))
      << pair.dump();
  auto relink = pair.central_call("POST", remote + "/relink-central");
  EXPECT_EQ(relink.status, 200) << relink.body.dump();
  EXPECT_EQ(relink.body.value("reset", false), true) << relink.body.dump();

  // Read before the push, as the reference for the byte comparison after the restart.
  const std::string file = edge_remote_read(edge_remote_config_path(pair));
  auto config = pair.central_call("GET", remote + "/config");
  ASSERT_EQ(config.status, 200) << config.body.dump();
  // Shown with its secrets masked; the masked text pushed back writes the
  // same file again, secrets included.
  const std::string shown = config.body.value("config", "");
  EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
  // Finding the mask proves the text has masked fields; the search for the secret alone would also
  // succeed on an empty text.
  EXPECT_NE(shown.find("\"********\""), std::string::npos) << shown;

  auto pushed = pair.central_call("POST", remote + "/config", base::Json{{"config", shown}, {"restart", true}});
  EXPECT_EQ(pushed.body, base::Json({{"status", "config_pushed_and_restarting"}})) << pair.dump();
  // The exit is awaited before the file is read and the edge started again. An empty optional
  // differs from one holding 0, so a missing exit code fails here too.
  EXPECT_EQ(pair.edge().wait(20s), std::optional<int>(0)) << pair.dump();
  EXPECT_EQ(edge_remote_read(edge_remote_config_path(pair)), file);
  // As the service manager would: it starts again on the pushed file.
  EXPECT_TRUE(pair.start_edge()) << pair.dump();
  EXPECT_EQ(pair.central().err().find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace cvbgp::test::interop_edge_remote_bird
