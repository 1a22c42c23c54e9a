// Originated prefixes through the running daemon against the fake router on
// its own address: the lines of announce and withdraw, what is refused before any
// connection, the router's written forms in withdraw, the view's shape, and
// the guarded push (commit confirmed, then the probe's plain commit).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

// Checks how a prefix in a request becomes router configuration lines, and what happens when those
// lines are pushed. Requests enter through the daemon's API; the fake router supplies the
// configuration that withdraw and the view depend on, and its committed configuration, connection
// count and received commands are the evidence. A dry run returns the lines without applying them.
// A real push commits under a time window, and the change stays only if a later plain commit
// confirms it.
class PrefixOrigin : public ManagedRouterTest {
 protected:
  PrefixOrigin() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdRouterPrefixOrigin).address(1)) {}
};

TEST_F(PrefixOrigin, DryRunsBuildTheListEntryAndTheOriginatingRoute) {
  struct Case {
    Json body;
    std::string list;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases{
      {{{"prefix", "192.0.2.77/24"}},
       "CORV",
       {"set policy-options prefix-list CORV 192.0.2.0/24", "set routing-options bgp-static route 192.0.2.0/24"}},
      {{{"prefix", " 2001:DB8::/32 "}, {"method", "discard"}},
       "CORV6",
       {"set policy-options prefix-list CORV6 2001:db8::/32",
        "set routing-options rib inet6.0 static route 2001:db8::/32 discard"}},
      // An IPv4-mapped prefix is its IPv4 prefix: no IPv4 line with an IPv6 length.
      {{{"prefix", "::ffff:192.0.2.0/120"}, {"method", "bgp-static"}},
       "CORV",
       {"set policy-options prefix-list CORV 192.0.2.0/24", "set routing-options bgp-static route 192.0.2.0/24"}},
  };
  for (const auto& c : cases) {
    Json body = c.body;
    body["dry_run"] = true;
    auto a = call("POST", "ip-prefixes/announce", body);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "previewed");
    EXPECT_EQ(a.body["list"], c.list);
    EXPECT_EQ(a.body["commands"], Json(c.commands)) << c.body.dump();
  }
  // Nothing is read first, so a router that does not exist previews too.
  auto none = daemon.call("POST", "/api/routers/rtr-missing/ip-prefixes/announce",
                          {{"prefix", "198.51.100.0/24"}, {"dry_run", true}});
  ASSERT_EQ(none.status, 200) << none.body.dump();
  EXPECT_EQ(none.body["status"], "previewed");
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(PrefixOrigin, BadPrefixesAndMethodsAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string action;
    Json body;
    std::string error;
  };
  // Text without the shape of a CIDR gets the message with examples; the right shape with an
  // impossible length gets "invalid prefix". /33 and /129 exceed the 32 and 128 bits of their
  // families, and a mapped /90 is shorter than the 96 bits that mark it as IPv4, so it has no IPv4
  // length. 65536 is one above the stated limit.
  const std::vector<Case> cases{
      {"announce", {{"prefix", "192.0.2.0"}},
       R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "192.0.2.0"))"},
      {"announce", {{"prefix", "192.0.2.0/33"}}, R"(invalid prefix "192.0.2.0/33")"},
      {"announce", {{"prefix", "::ffff:192.0.2.0/90"}}, R"(invalid prefix "::ffff:192.0.2.0/90")"},
      {"announce", {{"prefix", "192.0.2.0/24;x"}},
       R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "192.0.2.0/24;x"))"},
      {"announce", {{"prefix", "192.0.2.0/24"}, {"method", "static"}},
       R"(method must be bgp-static or discard (got "static"))"},
      {"withdraw", {{"prefix", "2001:db8::/129"}}, R"(invalid prefix "2001:db8::/129")"},
      {"withdraw", {{"prefix", "10.0.0.0/8"}, {"minutes", 65536}}, "invalid minutes 65536: must be 0..65535"},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "ip-prefixes/" + c.action, c.body);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_EQ(a.body["error"], c.error) << c.body.dump();
  }
  auto missing = call("POST", "ip-prefixes/announce", {{"method", "discard"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_THAT(missing.body["error"].get<std::string>(), ::testing::HasSubstr("'prefix'"));
  // None of these requests asks for a dry run, so zero connections means that the check itself
  // stopped them.
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(PrefixOrigin, WithdrawDeletesWhatTheRouterWroteInItsOwnForm) {
  fake.load_configuration({
      "set policy-options prefix-list CORV 192.0.2.1/24",
      "set policy-options prefix-list CORV 192.0.2.0/24",
      "set routing-options rib inet6.0 bgp-static route 2001:db8::/32",
      "set routing-options aggregate route 203.0.113.0/24",
      "set routing-options static route 198.51.100.0/24 next-hop 192.0.2.254",
  });
  struct Case {
    std::string prefix;
    std::vector<std::string> commands;
  };
  const std::vector<Case> cases{
      {"192.0.2.0/24",
       {"delete policy-options prefix-list CORV 192.0.2.1/24", "delete policy-options prefix-list CORV 192.0.2.0/24"}},
      {"2001:DB8::/32", {"delete routing-options rib inet6.0 bgp-static route 2001:db8::/32"}},
      {"203.0.113.9/24", {"delete routing-options aggregate route 203.0.113.0/24"}},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "ip-prefixes/withdraw", {{"prefix", c.prefix}, {"dry_run", true}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "previewed");
    EXPECT_EQ(a.body["commands"], Json(c.commands)) << c.prefix;
  }
  // An ordinary static route is no originated route.
  auto nothing = call("POST", "ip-prefixes/withdraw", {{"prefix", "198.51.100.0/24"}});
  EXPECT_EQ(nothing.status, 400);
  EXPECT_EQ(nothing.body["error"], "198.51.100.0/24 is neither in CORV nor originated on this router");

  auto applied = call("POST", "ip-prefixes/withdraw", {{"prefix", "2001:db8::/32"}});
  ASSERT_EQ(applied.status, 200) << applied.body.dump();
  EXPECT_EQ(applied.body["status"], "applied");
  // The request names no minutes, so the expected window is the default of 5. The route is still
  // there to delete because the withdrawal above that matched it was a dry run.
  expect_pushed_and_kept({"delete routing-options rib inet6.0 bgp-static route 2001:db8::/32"}, 5);
  EXPECT_THAT(fake.committed(),
              ::testing::Not(::testing::Contains("set routing-options rib inet6.0 bgp-static route 2001:db8::/32")));

  auto unknown = daemon.call("POST", "/api/routers/rtr-missing/ip-prefixes/withdraw", {{"prefix", "192.0.2.0/24"}});
  // Withdraw needs the router's configuration before it can build its lines, so an unknown router
  // is refused with 400. Announce builds its lines first and fails only in the push, with 502.
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "router not found");
}

TEST_F(PrefixOrigin, AnnouncePushesWithItsWindowAndTheProbeKeepsIt) {
  struct Case {
    std::string prefix;
    Json minutes;
    int pushed;
  };
  const std::vector<Case> cases{
      {"192.0.2.0/24", 0, 5}, {"198.51.100.0/24", -4, 5}, {"203.0.113.0/24", 90, 90}, {"192.0.2.128/25", nullptr, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Json body{{"prefix", c.prefix}};
    if (!c.minutes.is_null()) body["minutes"] = c.minutes;
    auto a = call("POST", "ip-prefixes/announce", body);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "applied");
    EXPECT_EQ(a.body["list"], "CORV");
    EXPECT_EQ(a.body["note"], c.prefix + " added to CORV and originated (bgp-static route)");
    const std::vector<std::string> lines{"set policy-options prefix-list CORV " + c.prefix,
                                         "set routing-options bgp-static route " + c.prefix};
    EXPECT_EQ(a.body["commands"], Json(lines));
    expect_pushed_and_kept(lines, c.pushed);
    EXPECT_THAT(fake.committed(), ::testing::Contains(lines[1]));
  }
  auto discard = call("POST", "ip-prefixes/announce", {{"prefix", "2001:db8::/32"}, {"method", "discard"}});
  ASSERT_EQ(discard.status, 200) << discard.body.dump();
  EXPECT_EQ(discard.body["note"], "2001:db8::/32 added to CORV6 and originated (discard route)");

  // Without a router or key the push is what fails.
  auto none = daemon.call("POST", "/api/routers/rtr-missing/ip-prefixes/announce", {{"prefix", "192.0.2.0/24"}});
  EXPECT_EQ(none.status, 502);
  EXPECT_EQ(none.body["error"], "router not found");
  EXPECT_EQ(none.body["commands"].size(), 2u);
}

TEST_F(PrefixOrigin, ARefusedCommitIsA502WithTheRoutersOutputAndNoProbe) {
  fake.reject_commits("error: prefix-list CORV: statement not valid");
  // Drops what the fake has recorded so far, so that the sent_at() checks below see only this
  // announce.
  fake.clear_log();
  auto a = call("POST", "ip-prefixes/announce", {{"prefix", "192.0.2.0/24"}});
  ASSERT_EQ(a.status, 502) << a.body.dump();
  const auto error = a.body["error"].get<std::string>();
  EXPECT_THAT(error,
              ::testing::StartsWith("router rejected config: error: prefix-list CORV: statement not valid (output: "));
  EXPECT_THAT(error, ::testing::HasSubstr("configuration check-out failed"));
  EXPECT_EQ(a.body.size(), 2u) << a.body.dump();  // error and commands only
  // The commit was refused, so nothing waits for confirmation: neither the confirming commit nor
  // the probe's uptime command may be sent. -1 stands for text that was not sent.
  EXPECT_EQ(sent_at("configure\ncommit\nexit"), -1);
  EXPECT_EQ(sent_at("show system uptime"), -1);
}

TEST_F(PrefixOrigin, AnAnnounceWhoseRouterGoesSilentIsLeftToRollBack) {
  using namespace std::chrono_literals;
  // Has to be set before the announce: the commit confirmed itself succeeds, and the probes after
  // it meet silence. They can outlast call()'s default of 60 seconds, hence the 180 seconds passed
  // below.
  fake.go_silent_after_next_commit_confirmed();
  // Six probes that each wait out an SSH handshake the router never starts.
  auto a = daemon.call("POST", "/api/routers/" + id + "/ip-prefixes/announce", {{"prefix", "192.0.2.0/24"}},
                       RouterDaemon::As::operator_session, 180s);
  ASSERT_EQ(a.status, 502) << a.body.dump();
  const auto error = a.body["error"].get<std::string>();
  EXPECT_THAT(error,
              ::testing::StartsWith("commit confirmed applied but not confirmed: router did not become reachable"));
  EXPECT_THAT(error, ::testing::HasSubstr("(will auto-rollback)"));
  EXPECT_EQ(a.body["commands"].size(), 2u);
  EXPECT_EQ(sent_at("configure\ncommit\nexit"), -1);
  // This 502 does not mean that nothing changed: the route is active on the router until the
  // window runs out.
  EXPECT_TRUE(fake.confirm_pending());
  EXPECT_THAT(fake.committed(), ::testing::Contains("set routing-options bgp-static route 192.0.2.0/24"));
  // Six minutes on the fake's clock pass the default window of 5, so the unconfirmed commit is
  // undone without a real wait.
  fake.advance_clock(std::chrono::minutes(6));
  EXPECT_FALSE(fake.confirm_pending());
  EXPECT_THAT(fake.committed(),
              ::testing::Not(::testing::Contains("set routing-options bgp-static route 192.0.2.0/24")));
}

TEST_F(PrefixOrigin, TheViewShowsListsOriginsGatewaysAndBridgeDomains) {
  fake.load_configuration({
      "set interfaces et-0/0/1 description \"uplink A\"",
      "set interfaces et-0/0/1 unit 0 family inet address 192.0.2.1/24",
      "set interfaces et-0/0/2 description \"cust side\"",
      "set interfaces et-0/0/2 unit 0 description \"cust B\"",
      "set interfaces et-0/0/2 unit 0 family inet6 address 2001:db8:5::1/64",
      "set interfaces ae0 unit 0 family bridge interface-mode trunk",
      "set interfaces ae0 unit 0 family bridge vlan-id-list 100",
      "set interfaces irb unit 100 description \"Customer A\"",
      "set interfaces irb unit 100 family inet address 198.51.100.1/29",
      "set bridge-domains CUST-A vlan-id 100",
      "set bridge-domains CUST-A routing-interface irb.100",
      "set bridge-domains BARE vlan-id 200",
      "set policy-options prefix-list CORV 192.0.2.0/24",
      "set policy-options prefix-list CORV 203.0.113.0/24",
      "set policy-options prefix-list CORV6 2001:db8:5::/48",
      "set routing-options bgp-static route 192.0.2.0/24",
      "set routing-options static route 198.18.0.0/15 discard",
      "set routing-options static route 10.9.0.0/16 next-hop 192.0.2.254",
      "set routing-options rib inet6.0 static route 2001:db8:5::/48 reject",
  });
  // This port is set in the inventory record and does not occur in the router's configuration, so
  // the view must join the two sources.
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + id, {{"inner_wan_port", "et-0/0/9"}}).status, 200);
  auto a = call("GET", "ip-prefixes");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const Json want = Json::parse(R"({
    "router_id": ")" + id + R"(",
    "inner_wan_port": "et-0/0/9",
    "announced": {
      "CORV": [
        {"prefix": "192.0.2.0/24", "originated": true, "origin_type": "bgp-static",
         "gateways": [{"interface": "et-0/0/1.0", "address": "192.0.2.1/24", "description": "uplink A"}]},
        {"prefix": "203.0.113.0/24", "originated": false, "gateways": null}
      ],
      "CORV6": [
        {"prefix": "2001:db8:5::/48", "originated": true, "origin_type": "reject",
         "gateways": [{"interface": "et-0/0/2.0", "address": "2001:db8:5::1/64", "description": "cust B"}]}
      ]
    },
    "unlisted": [{"prefix": "198.18.0.0/15", "origin_type": "discard"}],
    "bridge_domains": [
      {"name": "CUST-A", "vlan_id": "100", "routing_interface": "irb.100", "description": "Customer A",
       "gateways": [{"address": "198.51.100.1/29", "family": "inet"}]},
      {"name": "BARE", "vlan_id": "200", "routing_interface": "", "description": "", "gateways": null}
    ],
    "trunk_ports": [{"interface": "ae0.0", "mode": "trunk", "vlan_ids": ["100"]}],
    "addresses": [
      {"interface": "et-0/0/1.0", "family": "inet", "address": "192.0.2.1/24"},
      {"interface": "et-0/0/2.0", "family": "inet6", "address": "2001:db8:5::1/64"},
      {"interface": "irb.100", "family": "inet", "address": "198.51.100.1/29"}
    ]
  })");
  EXPECT_EQ(a.body, want) << a.body.dump(2);

  // An empty router: lists read empty, nothing else is there.
  fake.load_configuration({});
  auto empty = call("GET", "ip-prefixes");
  ASSERT_EQ(empty.status, 200) << empty.body.dump();
  EXPECT_EQ(empty.body["announced"], Json::parse(R"({"CORV": [], "CORV6": []})"));
  // On this non-const Json, operator[] gives null for a missing key too, so the null checks accept
  // a null value and an absent key alike. bridge_domains, by contrast, must be an empty array.
  EXPECT_TRUE(empty.body["unlisted"].is_null());
  EXPECT_EQ(empty.body["bridge_domains"], Json::array());
  EXPECT_TRUE(empty.body["trunk_ports"].is_null());
  EXPECT_TRUE(empty.body["addresses"].is_null());
}

}  // namespace
}  // namespace cvbgp::test
