// Where the running central and edge let a peer go: never onto an address
// that the backbone or the daemon itself holds (409, naming the holder),
// never onto one no router can have (400), and a refusal leaves the saved
// state and the sessions as they were, also after a restart.
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test {
namespace {

// Runs a real central and edge pair on loopback and checks over HTTP which peer addresses they
// take. Small helpers turn peer lists, edge lists and the saved customers into plain values. The
// first two tests take such a snapshot, send requests that must be refused, then compare the
// snapshot with a fresh read; the first does so again after an edge restart. The last test needs a
// central alone and checks which fabric ids it accepts.
constexpr auto kPeerAddressNet = LoopbackNet::kEdgePeerAddressDaemon;

// Accepted and refused posts share this body and differ just in address and name, so a refusal can
// be put down to the address.
base::Json peer_address_body(const std::string& ip, const std::string& name) {
  return base::Json{{"name", name},
                    {"peer_asn", 64512},
                    {"peer_type", "customer"},
                    {"neighbor_ip", ip},
                    {"is_enabled", true}};
}

// "type name" of each listed neighbour, by address: what a refused post
// must leave alone.
std::map<std::string, std::string> peer_address_sessions(const base::Json& peers) {
  std::map<std::string, std::string> out;
  // An answer that is not a list counts as no sessions, which lets a polling caller try again
  // instead of throwing.
  if (!peers.is_array()) return out;
  // The address is the key, so two entries at one address would collapse into one; a size of 3
  // means three distinct addresses.
  for (const auto& p : peers)
    out[p.value("neighbor_ip", "")] = p.value("peer_type", "") + " " + p.value("name", "");
  return out;
}

// Each edge's id with its addresses, without the live fields.
std::map<std::string, std::string> peer_address_edges(const base::Json& edges) {
  std::map<std::string, std::string> out;
  if (!edges.is_array()) return out;
  // Both addresses and the name are joined into the value, so a refused update that still changed
  // one of them would show in a comparison.
  for (const auto& e : edges)
    out[e.value("id", "")] = e.value("peer_ip", "") + " " + e.value("public_ipv6", "") + " " + e.value("name", "");
  return out;
}

// The customers section of the edge's state file.
base::Json peer_address_saved_customers(const std::string& path) {
  // Exceptions are off: text that is not JSON gives a discarded value, which is no object, so the
  // result is null, as it is when the section is absent. A comparison then fails instead of the
  // test throwing.
  auto state = base::Json::parse(read_file(path), nullptr, false);
  return state.is_object() ? state.value("customers", base::Json()) : base::Json();
}

// One address tried on two routes. Both must answer with the same status, but they may word the
// holder differently, hence two texts.
struct RefusedAddress {
  std::string address;
  int status;
  std::string edge_says;     // part of the edge's error
  std::string central_says;  // part of the error of the central's remote peers route
};

TEST(PeerAddressDaemon, TheEdgeKeepsItsBackboneAndOwnAddressesFromCustomersAcrossARestart) {
  const CaseLoopback loop{kPeerAddressNet};
  const std::string mx = loop.address(3), customer = loop.address(4);
  EdgePair pair({.net = kPeerAddressNet,
                 .local_mx = {{mx, "MX1"}},
                 .edge_peer_ports = {{mx, loop.port(2)}, {customer, loop.port(3)}}});
  ASSERT_TRUE(pair.start()) << pair.dump();

  // A peer posted at another customer's address replaces it, as before.
  auto first = pair.edge_call("POST", "/api/peers", peer_address_body(customer, "first"));
  ASSERT_EQ(first.status, 201) << first.body.dump() << pair.dump();
  auto second = pair.edge_call("POST", "/api/peers", peer_address_body(customer, "second"));
  ASSERT_EQ(second.status, 201) << second.body.dump() << pair.dump();
  const auto saved = peer_address_saved_customers(pair.edge_state_path());
  // One saved record with the later name shows that the second post replaced the first rather than
  // being added beside it.
  ASSERT_TRUE(saved.is_array() && saved.size() == 1 && saved[0].value("name", "") == "second") << saved.dump();
  std::map<std::string, std::string> sessions;
  // Three sessions are expected: the central, the local router and the customer. The lambda keeps
  // its last listing, which serves the failure message and later as the baseline for the refusals.
  ASSERT_TRUE(eventually(
      [&] {
        sessions = peer_address_sessions(pair.edge_call("GET", "/api/peers").body);
        return sessions.size() == 3;
      },
      kLineWait))
      << base::Json(sessions).dump() << pair.dump();
  EXPECT_EQ(sessions[pair.central_ip()], "internal Central RR");
  EXPECT_EQ(sessions[mx], "internal MX1");
  EXPECT_EQ(sessions[customer], "customer second");

  const std::string held = "is held by ";
  // The local router row expects the central to pass on the edge's own refusal behind a prefix. In
  // the row with the edge's own address the two differ: the edge says "this edge", the central
  // gives the edge's short name.
  const RefusedAddress cases[] = {
      {pair.central_ip(), 409, held + "the central route reflector", held + "the central route reflector"},
      {mx, 409, held + "local router MX1", "edge refused the peer: neighbor address " + mx + " " + held +
                                                "local router MX1"},
      {pair.edge_ip(), 409, held + "this edge", held + "edge " + pair.edge_short_name()},
      {"0.0.0.0", 400, "is unspecified", "is unspecified"},
      {"::", 400, "is unspecified", "is unspecified"},
      {"224.0.0.5", 400, "is a multicast address", "is a multicast address"},
      {"ff02::1", 400, "is a multicast address", "is a multicast address"},
      {"255.255.255.255", 400, "is a broadcast address", "is a broadcast address"},
  };
  // Every address goes straight to the edge first and then through the central's remote route, so
  // neither way may get round the check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto direct = pair.edge_call("POST", "/api/peers", peer_address_body(c.address, "intruder"));
    EXPECT_EQ(direct.status, c.status) << direct.body.dump();
    EXPECT_NE(direct.body.value("error", "").find(c.edge_says), std::string::npos) << direct.body.dump();
    auto remote = pair.central_call("POST", "/api/edges/" + pair.edge_id() + "/remote/peers",
                                    peer_address_body(c.address, "intruder"));
    EXPECT_EQ(remote.status, c.status) << remote.body.dump();
    EXPECT_NE(remote.body.value("error", "").find(c.central_says), std::string::npos) << remote.body.dump();
  }
  // Compared after all the refusals together: an intruder that was saved, or that replaced a held
  // session, would show here.
  EXPECT_EQ(peer_address_saved_customers(pair.edge_state_path()), saved);
  EXPECT_EQ(peer_address_sessions(pair.edge_call("GET", "/api/peers").body), sessions);

  const auto stopped = pair.stop_edge();
  // The edge must have ended with status 0 before it is started again on the same state file.
  ASSERT_TRUE(stopped && *stopped == 0) << pair.dump();
  ASSERT_TRUE(pair.start_edge()) << pair.dump();
  EXPECT_EQ(peer_address_saved_customers(pair.edge_state_path()), saved);
  std::map<std::string, std::string> restarted;
  // Sessions come back over time after the start, so the whole map is polled until it equals the
  // one from before the stop.
  EXPECT_TRUE(eventually(
      [&] {
        restarted = peer_address_sessions(pair.edge_call("GET", "/api/peers").body);
        return restarted == sessions;
      },
      kLineWait))
      << base::Json(restarted).dump() << pair.dump();
}

TEST(PeerAddressDaemon, TheCentralKeepsItsEdgesAndItselfFromPeersAndRefusesAddressesNoRouterHas) {
  const CaseLoopback loop{kPeerAddressNet};
  EdgePair pair({.net = kPeerAddressNet});
  ASSERT_TRUE(pair.start()) << pair.dump();
  const auto before = peer_address_sessions(pair.central_call("GET", "/api/peers").body);
  // at() throws when the edge has no session in the list, so the test fails here instead of
  // comparing with an empty baseline later.
  ASSERT_EQ(before.at(pair.edge_ip()), "internal Edge pair") << base::Json(before).dump();

  // The central calls its own address "this daemon" and an edge's address by the edge's short
  // name.
  const struct {
    std::string address;
    int status;
    std::string says;
  } peers[] = {
      {pair.edge_ip(), 409, "is held by edge " + pair.edge_short_name()},
      {pair.central_ip(), 409, "is held by this daemon"},
      {"0.0.0.0", 400, "is unspecified"},
      {"::", 400, "is unspecified"},
      {"239.1.1.1", 400, "is a multicast address"},
      {"255.255.255.255", 400, "is a broadcast address"},
  };
  for (const auto& c : peers) {
    SCOPED_TRACE(c.address);
    auto r = pair.central_call("POST", "/api/peers", peer_address_body(c.address, "intruder"));
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    EXPECT_NE(r.body.value("error", "").find(c.says), std::string::npos) << r.body.dump();
  }
  EXPECT_EQ(peer_address_sessions(pair.central_call("GET", "/api/peers").body), before);

  // An edge's addresses, at creation and at update.
  const auto edges_before = peer_address_edges(pair.central_call("GET", "/api/edges").body);
  ASSERT_EQ(edges_before.size(), 1u);
  const struct {
    const char* key;
    const char* address;
  } edge_addresses[] = {
      {"peer_ip", "0.0.0.0"}, {"peer_ip", "224.0.0.1"}, {"peer_ip", "255.255.255.255"},
      {"public_ipv6", "::"},  {"public_ipv6", "ff05::2"},
  };
  for (const auto& c : edge_addresses) {
    SCOPED_TRACE(fmt::format("{} {}", c.key, c.address));
    // The short name is a new one here, so a clash with the existing edge can't be what refuses
    // the creation.
    base::Json body{{"name", "Edge X"}, {"short_name", "EX1"}, {c.key, c.address}};
    auto created = pair.central_call("POST", "/api/edges", body);
    EXPECT_EQ(created.status, 400) << created.body.dump();
    EXPECT_NE(created.body.value("error", "").find(c.key), std::string::npos) << created.body.dump();
    // The update goes out under the edge's present short name, which leaves the bad address as the
    // reason for the 400.
    body["short_name"] = pair.edge_short_name();
    auto updated = pair.central_call("PUT", "/api/edges/" + pair.edge_id(), body);
    EXPECT_EQ(updated.status, 400) << updated.body.dump();
  }
  EXPECT_EQ(peer_address_edges(pair.central_call("GET", "/api/edges").body), edges_before);

  // Adoption: the confirming edge's address is checked the same way, and
  // the token stays good for a corrected call.
  auto adoption = pair.central_call("POST", "/api/adopt", base::Json{{"name", "Adopted"}, {"short_name", "ADP1"}});
  ASSERT_EQ(adoption.status, 201) << adoption.body.dump();
  // The token from the answer becomes part of the path. The same path serves the four refused
  // confirmations and the good one after them.
  const std::string confirm = "/adopt/" + adoption.body.value("token", "") + "/confirm";
  for (const char* ip : {"0.0.0.0", "::", "224.0.0.9", "255.255.255.255"}) {
    SCOPED_TRACE(ip);
    auto r = pair.central_call("POST", confirm, base::Json{{"ip", ip}});
    EXPECT_EQ(r.status, 400) << r.body.dump();
  }
  auto adopted = pair.central_call("POST", confirm, base::Json{{"ip", loop.address(5)}});
  EXPECT_EQ(adopted.status, 200) << adopted.body.dump();
}

TEST(PeerAddressDaemon, FabricIdsArePlainNames) {
  const CaseLoopback loop{kPeerAddressNet};
  TempDir dir;
  SignedInCentral central;
  central.start(dir, {.router_id = loop.address(1)});
  // A fatal assertion inside start() leaves just that function, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  // An id later stands as a path segment, as in the DELETE below. A slash, a question mark or a
  // lone dot segment would change which path is meant.
  for (const char* id : {"a/b", "..", ".", "fab 1", "x?y"}) {
    SCOPED_TRACE(id);
    auto r = central.call("POST", "/api/fabrics", base::Json{{"id", id}, {"name", "Fabric"}});
    EXPECT_EQ(r.status, 400) << r.text;
    EXPECT_NE(r.body.value("error", "").find("invalid fabric id"), std::string::npos) << r.text;
  }
  EXPECT_EQ(central.call("GET", "/api/fabrics").body, base::Json::array());
  // Dashes and dots are fine within a name: "fab-1.a" passes although "." and ".." are refused.
  auto made = central.call("POST", "/api/fabrics", base::Json{{"id", "fab-1.a"}, {"name", "Fabric"}});
  ASSERT_EQ(made.status, 201) << made.text;
  EXPECT_EQ(central.call("DELETE", "/api/fabrics/fab-1.a").status, 200);
  EXPECT_EQ(central.call("GET", "/api/fabrics").body, base::Json::array());
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test
