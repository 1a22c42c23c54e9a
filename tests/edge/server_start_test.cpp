// The edge start sequence: sessions to the central route reflector and the
// local routers, state restore and re-provisioning, then the hooks of the
// later parts, in that order, whatever fails on the way.
#include <algorithm>
#include <cstdlib>

#include "edge_server_fixture.hpp"

namespace cvbgp::edge {
namespace {

// Runs edge.start(root) against a fake BGP backend and judges it by three records: the peers and
// calls the fake holds, the captured log events, and what the hooks were given. Each test prepares
// the configuration and any state file before make_edge(), and sets its hooks before start(),
// since start() is what calls them. start_messages_among() cuts the log down to the wanted
// messages but keeps their order and repeats, so unrelated log lines cannot break an order check.
std::vector<std::string> start_messages_among(const std::vector<std::string>& all,
                                              const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& m : all)
    if (std::ranges::find(wanted, m) != wanted.end()) out.push_back(m);
  return out;
}

TEST_F(EdgeServerTest, StartPeersRestoresThenStartsItsTasksInOrder) {
  // In the cases further down, the checker is expected just in the rows that name an SNMP or SSH
  // host; this host plays that part here.
  cfg.edge.mx204_snmp.host = "10.0.0.3";
  write_state(R"({"customers": [{"id": "c1", "peer_asn": 64512, "peer_type": "customer",
                  "neighbor_ip": "192.0.2.10", "is_enabled": true}], "prefixes": null})");
  auto& edge = make_edge();
  std::vector<std::string> steps;
  // The hooks look at the fake's peers at the moment they run. The steps list alone gives the
  // order among hooks, not their place between the session adds.
  edge.hooks.apply_origin_tagging = [&](const base::Context&) {
    steps.push_back("tagging");
    EXPECT_TRUE(fake->peer("10.0.0.4")) << "tagging before the last local MX was added";
    EXPECT_FALSE(fake->peer("192.0.2.10")) << "tagging after the customers were restored";
  };
  edge.hooks.start_backbone_checker = [&](const base::Context&) { steps.push_back("checker"); };
  edge.hooks.start_api = [&](const base::Context&, const std::string& listen, const std::string&) {
    steps.push_back("api " + listen);
    EXPECT_TRUE(fake->peer("192.0.2.10")) << "the API came up before the saved customer was back";
  };

  ASSERT_TRUE(edge.start(root));

  EXPECT_EQ(steps, (std::vector<std::string>{"tagging", "checker", "api 127.0.131.2:8081"}));
  // The local MX message is expected twice, once per configured router, which is why the filter
  // must not drop duplicates.
  EXPECT_EQ(start_messages_among(messages(), {"Starting Edge RR", "Peering with Central RR", "Peering with local MX",
                                              "Edge state loaded"}),
            (std::vector<std::string>{"Starting Edge RR", "Peering with Central RR", "Peering with local MX",
                                      "Peering with local MX", "Edge state loaded"}));
  auto starting = logs.with_message("Starting Edge RR").at(0);
  EXPECT_EQ(starting["name"], "Amsterdam 1");
  EXPECT_EQ(starting["short"], "ams1");
  EXPECT_EQ(starting["location"], "Amsterdam");
  EXPECT_EQ(logs.with_message("Peering with Central RR").at(0)["central"], "10.0.0.1");
  // Index 1 is the second router's event: one is logged per local router, in the order they are
  // added.
  EXPECT_EQ(logs.with_message("Peering with local MX").at(1)["name"], "mx2");

  auto calls = fake->calls();
  std::vector<std::string> adds;
  // Only the add_peer calls are compared, so other backend calls may come and go without touching
  // this test. The order left is central, the two local routers, then the customer.
  std::ranges::copy_if(calls, std::back_inserter(adds), [](const auto& c) { return c.starts_with("add_peer"); });
  EXPECT_EQ(adds, (std::vector<std::string>{"add_peer 10.0.0.1", "add_peer 10.0.0.3", "add_peer 10.0.0.4",
                                            "add_peer 192.0.2.10"}));
  // The session is read back through bgp rather than the fake, so name, description and type are
  // checked as a caller of bgp would see them.
  auto central = bgp->get_neighbor(root, "10.0.0.1");
  ASSERT_TRUE(central);
  EXPECT_EQ(central->name, "Central RR");
  EXPECT_EQ(central->description, "Central Route Reflector");
  EXPECT_EQ(central->peer_type, "internal");
  EXPECT_EQ(bgp->get_neighbor(root, "10.0.0.3")->description, "local MX one");
  // A local router has to be a route reflector client, otherwise the edge would not reflect routes
  // learned from other internal peers to it.
  EXPECT_TRUE(fake->peer("10.0.0.3")->route_reflector.client);
}

// The first fields after the name are configuration inputs; the last three booleans are what
// start() must then do. Tagging and the checker have their own flags because the central session
// can be absent while both still run.
struct OptionalPeeringCase {
  const char* name;
  std::string central_rr;
  bool with_local_mx;
  // Either host is enough for the checker: the row "all" sets only SNMP, "no_central" only SSH.
  std::string snmp_host, ssh_host;
  bool central_peer;
  bool tagging;
  bool checker;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second testing::Test base.
class EdgeOptionalPeering : public EdgeServerTest, public testing::WithParamInterface<OptionalPeeringCase> {};

TEST_P(EdgeOptionalPeering, OnlyConfiguredSessionsTaggingAndChecker) {
  const auto& c = GetParam();
  cfg.edge.central_rr = c.central_rr;
  // The fixture's configuration already has local routers, so a case without them has to remove
  // them.
  if (!c.with_local_mx) cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp.host = c.snmp_host;
  cfg.edge.mx204_ssh.host = c.ssh_host;
  // This entry leaves out peer_asn and is_enabled, so the restore must also accept a customer
  // without them.
  write_state(R"({"customers": [{"id": "c1", "peer_type": "customer", "neighbor_ip": "192.0.2.10"}]})");
  auto& edge = make_edge();
  bool tagged = false, checker = false;
  edge.hooks.apply_origin_tagging = [&](const base::Context&) { tagged = true; };
  edge.hooks.start_backbone_checker = [&](const base::Context&) { checker = true; };
  ASSERT_TRUE(edge.start(root));
  EXPECT_EQ(checker, c.checker);

  EXPECT_EQ(fake->peer("10.0.0.1").has_value(), c.central_peer);
  // The message is counted along with the peer check, so a skipped session must not be announced
  // either.
  EXPECT_EQ(logs.with_message("Peering with Central RR").size(), c.central_peer ? 1u : 0u);
  EXPECT_EQ(tagged, c.tagging);
  EXPECT_TRUE(fake->peer("192.0.2.10")) << "customers are restored in every case";
}

// The last argument turns the name field into the test suffix. GoogleTest needs these names unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EdgeOptionalPeering,
                         testing::Values(OptionalPeeringCase{"all", "10.0.0.1", true, "10.0.0.3", "", true, true, true},
                                         OptionalPeeringCase{"no_central", "", true, "", "10.0.0.3", false, true, true},
                                         OptionalPeeringCase{"no_local_mx", "10.0.0.1", false, "", "", true, false,
                                                             false},
                                         OptionalPeeringCase{"neither", "", false, "", "", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EdgeServerTest, FailedSessionsAreLoggedAndTheStartGoesOn) {
  write_state(R"({"customers": [{"id": "c1", "peer_type": "customer", "neighbor_ip": "192.0.2.10"},
                                {"id": "c2", "peer_type": "customer", "neighbor_ip": "192.0.2.11"}]})");
  // Failures are set by the text of the call, the same "add_peer <address>" form that calls()
  // reports. One is placed in each stage: central, the first local router and the first customer,
  // so each stage has to carry on past its own error.
  fake->fail("add_peer 10.0.0.1", "central refused");
  fake->fail("add_peer 10.0.0.3", "mx refused");
  fake->fail("add_peer 192.0.2.10", "customer refused");
  auto& edge = make_edge();
  bool api = false;
  edge.hooks.start_api = [&](const base::Context&, const std::string&, const std::string&) { api = true; };

  // Refused sessions do not make start() itself fail; they show up only in the log and in the
  // missing peers.
  ASSERT_TRUE(edge.start(root));

  EXPECT_TRUE(api);
  auto central = logs.with_message("Failed to peer with Central RR");
  ASSERT_EQ(central.size(), 1u);
  // value() with a default keeps a missing "error" field from throwing, so the check fails with
  // the whole event printed. Searching for part of the text leaves room for added context around
  // the backend's message.
  EXPECT_NE(central[0].value("error", "").find("central refused"), std::string::npos) << central[0].dump();
  auto mx = logs.with_message("Failed to peer with local MX");
  ASSERT_EQ(mx.size(), 1u);
  EXPECT_EQ(mx[0]["ip"], "10.0.0.3");
  EXPECT_TRUE(fake->peer("10.0.0.4")) << "the next local MX still follows";
  auto restore = logs.with_message("Failed to restore customer peer");
  // One event for two customers: c1 was refused, c2 went through.
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(restore[0]["peer"], "192.0.2.10");
  EXPECT_TRUE(fake->peer("192.0.2.11"));

  // The customer that could not be added is kept, in memory and in the next file.
  ASSERT_EQ(edge.customers().size(), 2u);
  // The save matters because it writes the lists held in memory. Had the restore dropped the
  // refused customer there, this save would erase it from disk for good.
  edge.save_state();
  EXPECT_NE(read_state().find("192.0.2.10"), std::string::npos) << read_state();
}

TEST_F(EdgeServerTest, TheStateFileIsNotRewrittenAtStart) {
  // The compact spacing, the line break inside the raw string and the extra key would not all
  // survive a parse and rewrite, so comparing the text exposes any write during start().
  const std::string text = R"({"customers":[{"id":"c1","peer_type":"customer","neighbor_ip":"192.0.2.10"}],
    "prefixes":[], "extra": "kept as written"})";
  write_state(text);
  ASSERT_TRUE(make_edge().start(root));
  EXPECT_EQ(read_state(), text);
}

TEST_F(EdgeServerTest, NoStateFileStartsEmptyAndWritesNothing) {
  auto& edge = make_edge();
  ASSERT_TRUE(edge.start(root));
  EXPECT_TRUE(edge.customers().empty());
  // A missing file counts neither as a load nor as a read error, so both messages must be absent.
  EXPECT_TRUE(logs.with_message("Edge state loaded").empty());
  EXPECT_TRUE(logs.with_message("Failed to read edge state").empty());
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path));
}

// configured is what the configuration holds, usable what the API hook and central_secret() must
// both hand out, and warned whether the log must mention it.
struct CentralSecretCase {
  const char* name;
  std::string configured;
  std::string usable;
  bool warned;
};

class EdgeCentralSecret : public EdgeServerTest, public testing::WithParamInterface<CentralSecretCase> {};

TEST_P(EdgeCentralSecret, AnUnresolvedReferenceIsNoSecret) {
  cfg.edge.central_secret = GetParam().configured;
  auto& edge = make_edge();
  // The optional keeps a hook that never ran apart from one that was handed an empty secret.
  std::optional<std::string> given;
  edge.hooks.start_api = [&](const base::Context&, const std::string&, const std::string& secret) { given = secret; };
  ASSERT_TRUE(edge.start(root));
  EXPECT_EQ(given, GetParam().usable);
  EXPECT_EQ(edge.central_secret(), GetParam().usable);
  // Only the level and the setting's name are matched, so the warning may be reworded as long as
  // it still names central_secret.
  bool warned = std::ranges::any_of(logs.events(), [](const auto& e) {
    return e.value("level", "") == "warn" && e.value("message", "").find("central_secret") != std::string::npos;
  });
  EXPECT_EQ(warned, GetParam().warned);
}

// A value that is one whole ${...} reference counts as unresolved and brings a warning. In
// "ab${X}cd" the same characters sit inside a longer text, so it is passed on unchanged and
// without a warning.
INSTANTIATE_TEST_SUITE_P(Cases, EdgeCentralSecret,
                         testing::Values(CentralSecretCase{"literal", "s3cret-value", "s3cret-value", false},
                                         CentralSecretCase{"unresolved", "${EDGE_CENTRAL_SECRET}", "", true},
                                         CentralSecretCase{"dollar_inside", "ab${X}cd", "ab${X}cd", false},
                                         CentralSecretCase{"none", "", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::edge
