/*
 * Drives Server through its neighbour calls and checks both ends of each change: the record the
 * server returns and the settings or error at the fake speaker. State flows the other way too, as
 * events pushed by the fake update a neighbour's status and a listing pulls live state, counters
 * and uptime. Log lines are checked as part of the behaviour, so renaming a message or field
 * breaks tests here. Later tests cover lifetime, stopping, concurrent events, starting through
 * new_server and the callback that reports neighbour changes.
 */
#include <chrono>
#include <functional>
#include <thread>

#include "base/chrono_literals.hpp"
#include "server_fixture.hpp"
#include "speaker/peer_settings_check.hpp"

namespace cvbgp::bgp {
namespace {

// A second add for the same address is an update, not an error or a duplicate. The changed ASN
// must show in the server's record and in the settings the speaker holds.
TEST_F(BgpServerTest, AddNeighborTwiceAddsThenUpdates) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  auto second = customer("192.0.2.1", 64501);
  second.description = "moved";
  ASSERT_TRUE(server->add_neighbor(ctx, second));

  auto got = server->get_neighbor(ctx, "192.0.2.1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->peer_asn, 64501u);
  EXPECT_EQ(fake->peer("192.0.2.1")->peer_as, 64501u);
  EXPECT_EQ(fake->peer("192.0.2.1")->description, "moved");

  // One line per operation, each with the ASN of its own call: 64500 when added, 64501 when
  // updated.
  auto added = logs.with_message("Added neighbor");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["peer"], "192.0.2.1");
  EXPECT_EQ(added[0]["asn"], 64500);
  EXPECT_EQ(added[0]["type"], "customer");
  EXPECT_EQ(added[0]["name"], "cust-192.0.2.1");
  auto updated = logs.with_message("Updated neighbor");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0]["asn"], 64501);
}

TEST_F(BgpServerTest, RefusedNeighborOperationsChangeNothing) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  // Snapshot of the whole lookup result; later refusals are compared against it, so a change to
  // any compared field shows, not just to the ASN.
  auto before = server->get_neighbor(ctx, "192.0.2.1");

  // Refused by the speaker: invalid address, unknown address, injected failure.
  auto bad = server->add_neighbor(ctx, customer("not-an-ip"));
  // The server puts the operation and address in front of the speaker's own text. The failed add
  // must leave no record behind.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "adding peer not-an-ip: invalid peer address \"not-an-ip\"");
  EXPECT_FALSE(server->get_neighbor(ctx, "not-an-ip"));

  // An update does not create a missing neighbour: the speaker's refusal is passed on and the
  // table stays without the address.
  auto unknown = server->update_neighbor(ctx, customer("192.0.2.9"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "updating peer 192.0.2.9: peer 192.0.2.9 not found");
  EXPECT_FALSE(server->get_neighbor(ctx, "192.0.2.9"));

  auto gone = server->remove_neighbor(ctx, "192.0.2.9");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "removing peer 192.0.2.9: peer 192.0.2.9 not found");

  // Here the peer exists and the speaker itself refuses. The record must still say 64500, not the
  // 65001 of the refused update, so the table may not keep a change the speaker turned down.
  fake->fail("update_peer", "busy");
  auto changed = customer("192.0.2.1", 65001);
  auto refused = server->update_neighbor(ctx, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "updating peer 192.0.2.1: busy");
  EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1"), before);

  // Same rule for removal: while the speaker still has the peer, the server keeps its record, so
  // the two sides do not drift apart.
  fake->fail("delete_peer", "busy");
  EXPECT_EQ(server->remove_neighbor(ctx, "192.0.2.1").error().message(), "removing peer 192.0.2.1: busy");
  EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1"), before);
  EXPECT_EQ(fake->peer_addresses(), std::vector<std::string>{"192.0.2.1"});

  // A lookup miss is an error from the server itself, so it has no operation prefix like the
  // speaker failures above.
  auto missing = server->get_neighbor(ctx, "192.0.2.7");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "neighbor 192.0.2.7 not found");
}

// Removal has to clear both sides, the server's table and the speaker's peer, and log one line.
TEST_F(BgpServerTest, RemoveNeighborForgetsIt) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  ASSERT_TRUE(server->remove_neighbor(ctx, "192.0.2.1"));
  EXPECT_FALSE(server->get_neighbor(ctx, "192.0.2.1"));
  EXPECT_FALSE(fake->peer("192.0.2.1"));
  ASSERT_EQ(logs.with_message("Removed neighbor").size(), 1u);
  EXPECT_EQ(logs.with_message("Removed neighbor")[0]["peer"], "192.0.2.1");
}

// is_enabled reaches the speaker inverted, as shutdown. A disabled neighbour is still configured
// as a peer, so enabling it is an update of that peer rather than a new add.
TEST_F(BgpServerTest, UpdateSwitchesSessionOffAndOn) {
  auto n = customer("192.0.2.1");
  n.is_enabled = false;
  ASSERT_TRUE(server->add_neighbor(ctx, n));
  EXPECT_TRUE(fake->peer("192.0.2.1")->shutdown);
  n.is_enabled = true;
  ASSERT_TRUE(server->update_neighbor(ctx, n));
  EXPECT_FALSE(fake->peer("192.0.2.1")->shutdown);
  EXPECT_TRUE(server->get_neighbor(ctx, "192.0.2.1")->is_enabled);
}

// The limit stays readable on the record, but the peer settings carry none, so the speaker is not
// asked to enforce it.
TEST_F(BgpServerTest, PrefixLimitsAreOnlyRecorded) {
  auto n = customer("192.0.2.1");
  n.max_prefixes_v4 = 10;
  ASSERT_TRUE(server->add_neighbor(ctx, n));
  EXPECT_FALSE(fake->peer("192.0.2.1")->max_prefixes);
  EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1")->max_prefixes_v4, 10u);
}

// The caller gives address, name and description; the rest is derived. The ASN is the server's own
// 65000, the local address is its router id, and the peer is enabled and marked as a reflector
// client.
TEST_F(BgpServerTest, IbgpNeighborFromServerSettings) {
  ASSERT_TRUE(server->add_ibgp_neighbor(ctx, "10.0.0.2", "pop1", "POP one"));
  auto n = server->get_neighbor(ctx, "10.0.0.2");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->peer_asn, 65000u);
  EXPECT_EQ(n->peer_type, "internal");
  EXPECT_EQ(n->local_ip, "10.0.0.1");
  EXPECT_EQ(n->name, "pop1");
  EXPECT_EQ(n->description, "POP one");
  EXPECT_TRUE(n->is_enabled);
  EXPECT_TRUE(n->is_rr_client);
  auto s = fake->peer("10.0.0.2");
  // The comparison is on a vector, so both the set of families and their order are fixed.
  EXPECT_EQ(s->families, (std::vector<speaker::Family>{speaker::kIpv4Unicast, speaker::kIpv6Unicast,
                                                        speaker::kIpv4FlowSpec, speaker::kIpv6FlowSpec}));
  EXPECT_EQ(s->route_reflector, (speaker::RouteReflectorClient{true, "10.0.0.100"}));
  EXPECT_FALSE(s->multihop.enabled);
  EXPECT_EQ(s->local_address, "10.0.0.1");
}

// The router id is IPv4: only an IPv4 neighbour gets it as local address;
// an IPv6 one leaves the source to the speaker, whose check would refuse
// the other family.
TEST_F(BgpServerTest, IbgpNeighborLocalAddressOnlyInTheRouterIdFamily) {
  struct Case {
    const char* address;
    const char* local;
  };
  for (const auto& c : {Case{"10.0.0.2", "10.0.0.1"}, Case{"fd00:122::2", ""}, Case{"2001:db8::7", ""}}) {
    SCOPED_TRACE(c.address);
    ASSERT_TRUE(server->add_ibgp_neighbor(ctx, c.address, "pop", ""));
    EXPECT_EQ(server->get_neighbor(ctx, c.address)->local_ip, c.local);
    auto s = fake->peer(c.address);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->local_address, c.local);
    // Runs the settings through the speaker's check directly, so a combination it would refuse
    // fails here even if the fake accepted it.
    EXPECT_TRUE(speaker::normalize_peer_settings(*s));
  }
}

// Three peers cover the cases: .1 is up with counters in two families, .2 is down with an old
// establishment time, and .3 has counters but no state set.
TEST_F(BgpServerTest, ListingRefreshesLiveFields) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.2")));
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.3")));
  fake->set_state("192.0.2.1", speaker::PeerState::established);
  // Taken before the establishment time is set, so the time measured from here covers the whole
  // wait until the listing and can serve as an upper bound.
  const auto established_at = std::chrono::steady_clock::now();
  fake->set_last_established("192.0.2.1", std::chrono::system_clock::now() - 90s);
  // Received counts are added over the families: 7 + 3 gives the 10 expected below. Accepted
  // counts do not enter, or the result would be 8.
  fake->set_counters("192.0.2.1", speaker::kIpv4Unicast, {.received = 7, .accepted = 5});
  fake->set_counters("192.0.2.1", speaker::kIpv6Unicast, {.received = 3, .accepted = 3});
  fake->set_state("192.0.2.2", speaker::PeerState::active);
  // A stale establishment time on a session that is down shows no uptime.
  fake->set_last_established("192.0.2.2", std::chrono::system_clock::now() - 300s);
  // 4294967295 + 2 is 4294967297, which is 2^32 + 1, so a 32-bit sum leaves 1.
  fake->set_counters("192.0.2.3", speaker::kIpv4Unicast, {.received = 0xFFFFFFFFull, .accepted = 0});
  fake->set_counters("192.0.2.3", speaker::kIpv6Unicast, {.received = 2, .accepted = 0});

  auto list = server->list_neighbors(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // Keyed by address so the checks do not depend on the order of the listing.
  std::map<std::string, Neighbor> by;
  for (auto& n : *list) by[n.neighbor_ip] = n;
  EXPECT_EQ(by["192.0.2.1"].status, "established");
  EXPECT_EQ(by["192.0.2.1"].prefixes_received, 10u);
  // The listing reads the wall clock: a loaded machine may have let a second or more go by.
  const auto taken = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - established_at);
  // The session was set up 90 s in the past, so uptime is at least 90; the upper bound adds the
  // whole seconds that passed in the test. If 2.4 s went by, 90 to 92 is accepted.
  EXPECT_GE(by["192.0.2.1"].uptime_seconds, 90u);
  EXPECT_LE(by["192.0.2.1"].uptime_seconds, 90u + static_cast<std::uint64_t>(taken.count()));
  EXPECT_EQ(by["192.0.2.2"].status, "active");
  EXPECT_EQ(by["192.0.2.2"].uptime_seconds, 0u);
  EXPECT_EQ(by["192.0.2.3"].status, "idle");
  EXPECT_EQ(by["192.0.2.3"].prefixes_received, 1u) << "the sum wraps at 32 bits";
  EXPECT_EQ(by["192.0.2.3"].uptime_seconds, 0u);
  // The stored records keep what the listing wrote.
  EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1")->uptime_seconds, by["192.0.2.1"].uptime_seconds);
}

// The speaker's report refreshes records but does not decide which exist. A peer it no longer
// reports stays in the listing with the status it last had.
TEST_F(BgpServerTest, ListingKeepsNeighborsTheSpeakerDoesNotReport) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  fake->set_state("192.0.2.1", speaker::PeerState::established);
  ASSERT_TRUE(server->list_neighbors(ctx));
  // The speaker loses the peer behind the server's back.
  ASSERT_TRUE(fake->delete_peer(ctx, "192.0.2.1"));
  auto list = server->list_neighbors(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].status, "established");

  // If the speaker cannot be asked at all, the listing fails as a whole instead of returning the
  // stored records as if they were fresh.
  fake->fail("list_peers", "speaker gone");
  auto failed = server->list_neighbors(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "listing peers: speaker gone");
}

// Statuses are lower-case names of the states, except that unknown becomes "down". The log line
// carries the speaker's upper-case name instead, so UNKNOWN stays visible there.
TEST_F(BgpServerTest, PeerEventsSetStatusAndAreLogged) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  const std::pair<speaker::PeerState, const char*> cases[] = {
      {speaker::PeerState::connect, "connect"},
      {speaker::PeerState::active, "active"},
      {speaker::PeerState::opensent, "opensent"},
      {speaker::PeerState::openconfirm, "openconfirm"},
      {speaker::PeerState::established, "established"},
      {speaker::PeerState::idle, "idle"},
      {speaker::PeerState::unknown, "down"},
  };
  // The status is read straight after set_state with no wait, so the event must have been handled
  // by the time that call returns.
  for (auto [state, status] : cases) {
    fake->set_state("192.0.2.1", state);
    EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1")->status, status);
  }
  auto lines = logs.with_message("Peer state change");
  // One line per event, in order: index 4 is established and index 6 is unknown in the table
  // above.
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[4]["peer"], "192.0.2.1");
  EXPECT_EQ(lines[4]["state"], "ESTABLISHED");
  EXPECT_EQ(lines[6]["state"], "UNKNOWN");
}

// An event does not create a neighbour. The one with an address is still logged; the one with an
// empty address leaves no line, hence one line for two events.
TEST_F(BgpServerTest, PeerEventOfUnknownAddressIsOnlyLogged) {
  fake->emit({"198.51.100.1", speaker::PeerState::established});
  fake->emit({"", speaker::PeerState::established});
  EXPECT_FALSE(server->get_neighbor(ctx, "198.51.100.1"));
  auto lines = logs.with_message("Peer state change");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["peer"], "198.51.100.1");
}

// A refused subscription does not stop the server from being built or used. The capture has to
// exist before the server, since the failure is logged during construction.
TEST(ServerWatcher, RefusedSubscriptionIsLoggedOnce) {
  test::LogCapture logs;
  auto fake = std::make_shared<test::FakeSpeaker>();
  fake->fail("subscribe_peer_events", "no events here");
  Server server(ServerConfig{.asn = 65000, .router_id = "10.0.0.1"}, fake);
  auto lines = logs.with_message("Event watcher failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["error"], "no events here");
  // Statuses then come from listings only.
  ASSERT_TRUE(server.add_neighbor(base::Context::background(),
                                  Neighbor{.peer_asn = 1, .neighbor_ip = "192.0.2.1", .is_enabled = true}));
  fake->set_state("192.0.2.1", speaker::PeerState::established);
  // No event arrives, so the state change at the speaker is not seen yet and the status is still
  // empty.
  EXPECT_EQ(server.get_neighbor(base::Context::background(), "192.0.2.1")->status, "");
  // The listing asks the speaker directly and stores the result, which is why the next lookup
  // shows "established".
  ASSERT_TRUE(server.list_neighbors(base::Context::background()));
  EXPECT_EQ(server.get_neighbor(base::Context::background(), "192.0.2.1")->status, "established");
}

// The speaker is shared and outlives the server. An event emitted after the inner block must not
// reach the destroyed object, so the server's subscription may not outlast it.
TEST(ServerWatcher, EventsAfterTheServerIsGoneAreDropped) {
  auto fake = std::make_shared<test::FakeSpeaker>();
  {
    Server server(ServerConfig{.asn = 65000, .router_id = "10.0.0.1"}, fake);
  }
  test::LogCapture logs;
  fake->emit({"192.0.2.1", speaker::PeerState::established});
  EXPECT_TRUE(logs.with_message("Peer state change").empty());
}

// The third constructor argument is the action that stops the speaker. A second stop() must
// neither run it again nor log again.
TEST_F(BgpServerTest, StopLogsAndStopsTheSpeakerOnce) {
  int stops = 0;
  // The action fails on purpose: stop() has to cope with the error, and a failure must not make
  // the next call try again.
  Server s(cfg, fake, [&stops]() -> base::Result<void> {
    ++stops;
    return base::fail("already stopped");
  });
  s.stop();
  s.stop();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(logs.with_message("Stopping BGP server").size(), 1u);
}

// get_server hands back the very speaker object passed to the constructor, compared here by
// pointer.
TEST_F(BgpServerTest, AccessorsReturnStartSettings) {
  EXPECT_EQ(server->local_asn(), 65000u);
  EXPECT_EQ(server->router_id(), "10.0.0.1");
  EXPECT_EQ(server->config(), cfg);
  EXPECT_EQ(server->get_server().get(), fake.get());
}

}  // namespace
}  // namespace cvbgp::bgp

namespace cvbgp::bgp {
namespace {

// Events arrive on a thread of the speaker's own while callers list and
// change the table: nothing deadlocks and the last event decides the status.
TEST_F(BgpServerTest, EventsBesideListingsAndUpdates) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  // Alternates active for even and established for odd rounds, so events keep changing the status
  // while the loop below reads and rewrites the same neighbour.
  std::thread events([&] {
    for (int i = 0; i < 300; ++i)
      fake->set_state("192.0.2.1", i % 2 ? speaker::PeerState::established : speaker::PeerState::active);
  });
  // Each round mixes reading and writing calls, so both kinds of access meet incoming events.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(server->list_neighbors(ctx));
    ASSERT_TRUE(server->update_neighbor(ctx, customer("192.0.2.1")));
    ASSERT_TRUE(server->list_edges(ctx));
  }
  // Joined before the final event: otherwise a late event from the thread could overwrite the
  // status that is checked last.
  events.join();
  fake->set_state("192.0.2.1", speaker::PeerState::established);
  EXPECT_EQ(server->get_neighbor(ctx, "192.0.2.1")->status, "established");
}

}  // namespace
}  // namespace cvbgp::bgp

namespace cvbgp::bgp {
namespace {

// Invalid settings come back as an error rather than a server, with "starting BGP: " in front of
// the reason. One case has a bad router id, the other a zero ASN.
TEST(NewServer, RefusedStartIsWrapped) {
  struct Case {
    ServerConfig cfg;
    std::string error;
  };
  const Case cases[] = {
      {{.asn = 65000, .router_id = "not-an-ip", .listen_port = -1},
       "starting BGP: router id \"not-an-ip\" is not an IPv4 address"},
      {{.asn = 0, .router_id = "192.0.2.1", .listen_port = -1}, "starting BGP: AS 0 is not a valid local AS"},
  };
  for (const auto& c : cases) {
    auto server = new_server(c.cfg);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().message(), c.error);
  }
}

// Goes through new_server instead of the fixture's fake, so this covers a start that succeeds, the
// settings it logs and the stop that follows.
TEST(NewServer, StartsAndStops) {
  test::LogCapture logs;
  auto server = new_server({.asn = 65000, .router_id = "192.0.2.1", .listen_port = -1});
  ASSERT_TRUE(server) << server.error().message();
  auto started = logs.with_message("BGP speaker started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["asn"], 65000);
  EXPECT_EQ(started[0]["router_id"], "192.0.2.1");
  EXPECT_EQ(started[0]["port"], -1);
  (*server)->stop();
  EXPECT_EQ(logs.with_message("Stopping BGP server").size(), 1u);
}

// What a policy rule can name changed: a neighbour added or removed, another
// type or ASN, an edge renamed. Nothing else calls, and a refusal does not.
TEST_F(BgpServerTest, NeighbourChangesThatRulesSeeAreSaid) {
  int said = 0;
  // Registered before the edge is added, so that add may already count; said is set back to 0
  // before each step, which keeps setup out of the results.
  server->set_neighbors_changed([&] { ++said; });
  ASSERT_TRUE(server->add_edge(ctx, {.id = "e1", .name = "hou", .short_name = "hou", .is_enabled = true}));
  auto n = customer("192.0.2.1");
  // Each record is copied from the previous one with one field changed. Applied in this order,
  // each step differs from the stored neighbour in just that field.
  auto other_type = n;
  other_type.peer_type = kPeerUpstream;
  auto other_asn = other_type;
  other_asn.peer_asn = 64999;
  auto described = other_asn;
  described.description = "renamed only";
  // The steps share one server and depend on their order: each expected count assumes the state
  // left by the step before. For edges the short_name matters: going from "hou" to "iah" calls
  // once, while changing name to "x" calls nothing.
  struct Step {
    const char* what;
    std::function<base::Result<void>()> change;
    int calls;
  } steps[] = {
      {"added", [&] { return server->add_neighbor(ctx, n); }, 1},
      {"same again", [&] { return server->add_neighbor(ctx, n); }, 0},
      {"another type", [&] { return server->update_neighbor(ctx, other_type); }, 1},
      {"another ASN", [&] { return server->add_neighbor(ctx, other_asn); }, 1},
      {"description", [&] { return server->update_neighbor(ctx, described); }, 0},
      {"edge renamed", [&] { return server->add_edge(ctx, {.id = "e1", .name = "hou", .short_name = "iah", .is_enabled = true}); }, 1},
      {"edge kept", [&] { return server->add_edge(ctx, {.id = "e1", .name = "x", .short_name = "iah", .is_enabled = true}); }, 0},
      {"removed", [&] { return server->remove_neighbor(ctx, "192.0.2.1"); }, 1},
      {"unknown removed", [&] { return server->remove_neighbor(ctx, "192.0.2.1"); }, 0},
  };
  // The result of a step is ignored because the last one is meant to fail: the neighbour is
  // already removed, and a refusal must not call back.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    said = 0;
    (void)step.change();
    EXPECT_EQ(said, step.calls);
  }
  // Clearing the callback must be handled as "nobody listens". The add below would otherwise
  // count, as the first step showed, or call an empty function.
  server->set_neighbors_changed(nullptr);
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.2")));
  EXPECT_EQ(said, 0);
}

}  // namespace
}  // namespace cvbgp::bgp
