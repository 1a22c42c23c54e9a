// The edge API of a running edge daemon beside its central, with BIRD as a
// customer: a posted peer comes up filtered and saved, is switched off and on
// at BIRD's end, and goes with DELETE; a peer created at the central with the
// edge's id lands in the edge's state file.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::interop_edge_api_bird {
namespace {

// Drives an edge daemon through its HTTP API and checks each change in up to three places: the
// API's answer, BIRD's view of the session, and the state file the edge writes. One customer peer
// goes through its whole life in order, from creation through disable and enable to deletion, so
// each step builds on the one before. The last part posts a second peer to the central instead and
// looks for it in the edge's file.
constexpr std::uint32_t kAs = 65550, kCustomerAs = 64512;

// Parsing is told not to throw, so a missing, empty or malformed file gives a discarded value,
// which callers detect with is_object().
base::Json edge_api_saved_state(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return base::Json::parse(out.str(), nullptr, false);
}

bool edge_api_state_has_peer(const std::string& path, const std::string& ip) {
  auto state = edge_api_saved_state(path);
  // The copy is deliberately not const: indexing a missing "customers" key then inserts null,
  // which fails the array test.
  if (!state.is_object() || !state["customers"].is_array()) return false;
  for (const auto& c : state["customers"])
    if (c.value("neighbor_ip", "") == ip) return true;
  return false;
}

TEST(EdgeApiBird, PostedCustomerPeerComesUpFilteredSwitchesAndGoes) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  CaseLoopback loop{LoopbackNet::kInteropEdgeApiBird};
  const auto customer_ip = loop.address(4);
  const std::string allowed = "10.136.1.0/24", refused = "10.136.9.0/24";
  const auto customer_port = loop.port(2);
  // The port given here for the customer's address must be the one BIRD is configured with below.
  // The pair is built before BIRD's configuration because that needs the edge's address and port,
  // but it is started only after BIRD.
  EdgePair pair({.net = LoopbackNet::kInteropEdgeApiBird, .asn = kAs, .edge_peer_ports = {{customer_ip, customer_port}}});

  peers::DaemonConfig cust{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
  cust.neighbors.push_back({.address = pair.edge_ip(), .port = pair.edge_bgp_port(), .asn = kAs, .ipv6 = false});
  cust.routes = {{allowed, {}, {}, {}}, {refused, {}, {}, {}}};
  auto customer = peers::start(peers::Kind::bird, cust);
  ASSERT_TRUE(pair.start()) << pair.dump();
  auto dump = [&] { return pair.dump() + "\n--- customer:\n" + customer->log(); };

  EXPECT_EQ(pair.edge_call("GET", "/health").status, 200);
  auto added = pair.edge_call("POST", "/api/peers",
                              base::Json{{"name", "bird customer"},
                                         {"peer_asn", kCustomerAs},
                                         {"peer_type", "customer"},
                                         {"neighbor_ip", customer_ip},
                                         {"password", ""},
                                         {"is_enabled", true},
                                         {"auth_prefixes", base::Json::array({base::Json{{"prefix", allowed}}})}});
  ASSERT_EQ(added.status, 201) << added.body.dump() << dump();

  struct stat st {};
  ASSERT_EQ(::stat(pair.edge_state_path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Checked once, without polling, so the edge must have saved the peer by the time it answers
  // 201.
  EXPECT_TRUE(edge_api_state_has_peer(pair.edge_state_path(), customer_ip));
  ASSERT_TRUE(customer->wait_established(pair.edge_ip(), 60s)) << dump();

  base::Json received;
  // Keeps the last answer in received, which serves the failure message and the peer check after
  // the wait.
  auto refused_is_filtered = [&] {
    received = pair.edge_call("GET", "/api/peers/" + customer_ip + "/received").body;
    if (!received.is_object() || !received["routes"].is_array()) return false;
    bool allowed_kept = false, refused_filtered = false;
    for (const auto& r : received["routes"]) {
      // The defaults are chosen to fail: a route without a "filtered" field counts as filtered
      // here and as unfiltered on the next line, so neither flag can become true by omission.
      if (r.value("prefix", "") == allowed) allowed_kept = !r.value("filtered", true);
      if (r.value("prefix", "") == refused) refused_filtered = r.value("filtered", false);
    }
    return allowed_kept && refused_filtered && received.value("count", 0) == 2;
  };
  EXPECT_TRUE(eventually(refused_is_filtered, 30s)) << received.dump() << dump();
  EXPECT_EQ(received.value("peer", ""), customer_ip);

  EXPECT_EQ(pair.edge_call("POST", "/api/peers/" + customer_ip + "/disable").status, 200);
  // Judged from BIRD's side, so a 200 from the edge is not enough; the session itself has to drop.
  EXPECT_TRUE(customer->wait_down(pair.edge_ip(), 30s)) << dump();
  EXPECT_EQ(pair.edge_call("POST", "/api/peers/" + customer_ip + "/enable").status, 200);
  EXPECT_TRUE(customer->wait_established(pair.edge_ip(), 60s)) << dump();

  auto removed = pair.edge_call("DELETE", "/api/peers/" + customer_ip);
  EXPECT_EQ(removed.status, 200) << removed.body.dump();
  EXPECT_TRUE(customer->wait_down(pair.edge_ip(), 30s)) << dump();
  EXPECT_FALSE(edge_api_state_has_peer(pair.edge_state_path(), customer_ip));
  auto status = pair.edge_call("GET", "/api/status").body;
  // The default of -1 keeps a missing field from passing as zero customers.
  EXPECT_EQ(status.value("customers", -1), 0) << status.dump();

  // A peer created at the central for this edge is pushed to it.
  const auto pushed_ip = loop.address(5);
  // The id directs the central's post to this edge, so an empty one would make the check below
  // meaningless.
  ASSERT_FALSE(pair.edge_id().empty());
  auto created = pair.central_call("POST", "/api/peers",
                                   base::Json{{"name", "pushed customer"},
                                              {"peer_asn", kCustomerAs + 1},
                                              {"peer_type", "customer"},
                                              {"neighbor_ip", pushed_ip},
                                              {"edge_id", pair.edge_id()}});
  ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
  // No daemon runs at this address, so only the saved entry is checked, not a session. There is no
  // wait either: the push must have reached the edge's file before the central answers 201.
  EXPECT_TRUE(edge_api_state_has_peer(pair.edge_state_path(), pushed_ip)) << dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_edge_api_bird
