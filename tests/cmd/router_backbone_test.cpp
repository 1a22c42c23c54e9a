// Backbone IS-IS and iBGP through the running daemon against the fake router
// on its own address: configure and iBGP lines, their refusals before contact,
// the view from fake outputs, and the push with its answer and log line.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"
#include "support/backbone_group_lines.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

// call() from the base takes the path below this fixture's router, so "backbone/ibgp" stands for
// that router's iBGP route. fake, daemon and id come from the base as well.
class Backbone : public ManagedRouterTest {
 protected:
  Backbone() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdRouterBackbone).address(1)) {}
};

const std::vector<std::string> kGroupLines = backbone_group_lines(65550, "10.255.0.1");

TEST_F(Backbone, ConfigureAndIbgpDryRunsBuildTheBuildersLines) {
  // The values exercise the defaults: metric 0 becomes 10, and the bare name et-0/0/2 becomes unit
  // 0, written et-0/0/2.0 under the protocols. Mode sr adds the srgb line and no ldp line.
  auto configure = call("POST", "backbone/configure",
                        {{"loopback_ip", "10.255.0.1"},
                         {"add_interfaces", {{{"interface", "et-0/0/2"}, {"metric", 0}, {"mpls_mode", "sr"}}}},
                         {"remove_interfaces", {"xe-0/1/0.0"}},
                         {"dry_run", true}});
  ASSERT_EQ(configure.status, 200) << configure.body.dump();
  EXPECT_EQ(configure.body["status"], "previewed");
  EXPECT_EQ(configure.body["commands"],
            Json({"set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
                  "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00",
                  "set protocols isis interface lo0.0 passive",
                  "set protocols isis level 1 disable",
                  "set protocols isis level 2 wide-metrics-only",
                  "set interfaces et-0/0/2 unit 0 family iso",
                  "set interfaces et-0/0/2 unit 0 family mpls",
                  "set protocols isis interface et-0/0/2.0 point-to-point",
                  "set protocols isis interface et-0/0/2.0 level 2 metric 10",
                  "set protocols isis interface et-0/0/2.0 bfd-liveness-detection minimum-interval 300",
                  "set protocols isis interface et-0/0/2.0 bfd-liveness-detection multiplier 3",
                  "set protocols mpls interface et-0/0/2.0",
                  "set protocols isis source-packet-routing srgb start-label 16000 index-range 8000",
                  "delete protocols isis interface xe-0/1/0.0",
                  "delete protocols ldp interface xe-0/1/0.0",
                  "delete protocols mpls interface xe-0/1/0.0",
                  "delete interfaces xe-0/1/0 unit 0 family iso",
                  "delete interfaces xe-0/1/0 unit 0 family mpls"}));

  // No group is named in the request, so CV-BACKBONE is the default. Without ensure_group the
  // neighbor line is the whole change.
  const std::string neighbor = "set protocols bgp group CV-BACKBONE neighbor 192.0.2.2 description \"pop2\"";
  auto plain = call("POST", "backbone/ibgp",
                    {{"action", "add"}, {"neighbor", "192.0.2.2"}, {"description", "pop2"}, {"dry_run", true}});
  ASSERT_EQ(plain.status, 200) << plain.body.dump();
  EXPECT_EQ(plain.body["commands"], Json({neighbor}));

  // A local_pref of 0 counts as not given: the result must equal the helper's lines, which were
  // built without a preference.
  auto group = call("POST", "backbone/ibgp",
                    {{"action", "add"},
                     {"neighbor", "192.0.2.2"},
                     {"description", "pop2"},
                     {"ensure_group", true},
                     {"local_address", "10.255.0.1"},
                     {"local_pref", 0},
                     {"dry_run", true}});
  ASSERT_EQ(group.status, 200) << group.body.dump();
  // The group's own lines come first and the neighbor goes last, into a group that is by then
  // defined.
  auto want = kGroupLines;
  want.push_back(neighbor);
  EXPECT_EQ(group.body["commands"], Json(want));

  // Covers the second permitted group name and an IPv6 neighbor. The delete names the one neighbor
  // and leaves the rest of the group in place.
  auto remove = call("POST", "backbone/ibgp",
                     {{"action", "remove"}, {"group", "IBGP-BACKBONE"}, {"neighbor", "2001:db8::2"}, {"dry_run", true}});
  ASSERT_EQ(remove.status, 200) << remove.body.dump();
  EXPECT_EQ(remove.body["commands"], Json({"delete protocols bgp group IBGP-BACKBONE neighbor 2001:db8::2"}));
  // This has to come before the next request, which does contact the router. Up to here each dry
  // run had what it needed in its body.
  EXPECT_EQ(fake.connections(), 0);

  // Without a local address the router's lo0 /32 is asked for, even on a dry run.
  auto asked = call("POST", "backbone/ibgp",
                    {{"action", "add"}, {"neighbor", "10.0.0.2"}, {"ensure_group", true}, {"dry_run", true}});
  ASSERT_EQ(asked.status, 200) << asked.body.dump();
  EXPECT_EQ(asked.body["commands"][2], "set protocols bgp group CV-BACKBONE local-address 10.0.0.1");
  EXPECT_GT(fake.connections(), 0);
}

TEST_F(Backbone, BadValuesAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string action;
    Json body;
    std::string error;  // a part of it
  };
  // Several of these values would break out of their place in a set command if let through: a line
  // break in a description, a semicolon in the area, a pipe in an interface name. The others test
  // exactness: lo0 is recognised with spaces and a unit around it, and the group name is
  // case-sensitive.
  const std::vector<Case> cases{
      {"configure", {{"remove_interfaces", {" lo0.0 "}}},
       "refusing to remove lo0 from IS-IS — that would kill every backbone session"},
      {"configure", {{"remove_interfaces", {"lo0"}}}, "refusing to remove lo0 from IS-IS"},
      {"configure", Json::object(), "nothing to configure"},
      {"configure", {{"loopback_ip", "2001:db8::1"}}, R"(isisNET: "2001:db8::1" is not an IPv4 address)"},
      {"configure", {{"loopback_ip", "10.255.0.1"}, {"isis_area", "49.0001; x"}}, "area"},
      {"configure", {{"add_interfaces", {{{"interface", " "}}}}}, "isis interface: interface name required"},
      {"configure", {{"add_interfaces", {{{"interface", "et-0/0/2 | x"}}}}}, "isis interface"},
      {"configure", {{"remove_interfaces", {""}}}, "isis interface"},
      {"ibgp", {{"action", "add"}, {"group", "cv-backbone"}, {"neighbor", "192.0.2.2"}},
       "group must be CV-BACKBONE or IBGP-BACKBONE"},
      {"ibgp", {{"action", "add"}, {"neighbor", "192.0.2.2%eth0"}}, "neighbor must be an IP address"},
      {"ibgp", {{"neighbor", "192.0.2.2"}}, "action must be add or remove"},
      {"ibgp", {{"action", "delete"}, {"neighbor", "192.0.2.2"}}, "action must be add or remove"},
      {"ibgp", {{"action", "add"}}, "Key: 'neighbor' Error:Field validation for 'neighbor' failed on the 'required' tag"},
      {"ibgp", {{"action", "add"}, {"neighbor", "192.0.2.2"}, {"description", "a\nb"}}, "neighbor description"},
      {"ibgp",
       {{"action", "add"}, {"neighbor", "192.0.2.2"}, {"ensure_group", true}, {"local_address", "10.255.0.1 x"}},
       "local address"},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "backbone/" + c.action, c.body);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    // A substring match, so a case may quote just the part of the message that identifies its
    // rule.
    EXPECT_THAT(a.body["error"].get<std::string>(), ::testing::HasSubstr(c.error)) << c.body.dump();
  }
  // One check for the whole table. The ensure_group case brings its own local_address, so even
  // that one gives no reason to ask the router.
  EXPECT_EQ(fake.connections(), 0);

  // No lo0 /32 on the router: nothing to make the group from.
  fake.load_configuration({"set interfaces lo0 unit 0 family inet6 address 2001:db8::1/128"});
  // The IPv6 /128 doesn't serve as a substitute, since the lookup wants an IPv4 /32. The answer is
  // 400 and not 502: the router replied, and it is the request that lacks a value.
  auto none = call("POST", "backbone/ibgp", {{"action", "add"}, {"neighbor", "10.0.0.2"}, {"ensure_group", true}});
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], "ensure_group needs a local_address (no lo0 /32 found on the router)");
}

TEST_F(Backbone, TheViewJoinsIbgpToTheLiveSummaryAndChecksTheNet) {
  // The column layout matters, because the daemon takes its values from this text: core2, level 2,
  // Up and hold 23 come back as strings in the view.
  fake.set_output("show isis adjacency",
                  {.out = "Interface             System         L State        Hold (secs) SNPA\n"
                          "et-0/0/0.0            core2          2  Up                   23\n"});
  fake.set_output("show isis interface",
                  {.out = "Interface             L CirID Level 1 DR        Level 2 DR        L1/L2 Metric\n"
                          "lo0.0                 0   0x1 Passive           Passive                  0/0\n"});
  // The prefix counts are on the indented inet.0 line, in the order active, received, accepted,
  // damped. 10/12/11/0 therefore gives received 12 and accepted 11, and Establ is reported as
  // Established.
  fake.set_output("show bgp summary",
                  {.out = "Peer                     AS      InPkt     OutPkt    OutQ   Flaps Last Up/Dwn "
                          "State|#Active/Received/Accepted/Damped...\n"
                          "10.255.0.2            65550       1234       1200       0       1     1w2d3h Establ\n"
                          "  inet.0: 10/12/11/0\n"
                          "198.51.100.1          64500         10         10       0       0       2:03 Establ\n"});
  const std::vector<std::string> common{
      "set protocols bgp group CV-BACKBONE type internal",
      "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2",
      "set protocols bgp group IBGP-BACKBONE neighbor 10.255.0.3",
      "set protocols bgp group UPSTREAM neighbor 198.51.100.1",
      "set policy-options prefix-list CORV 192.0.2.0/24",
      "set policy-options prefix-list CORV 203.0.113.0/24",
      "set routing-options bgp-static route 192.0.2.0/24",
  };
  // Builds a complete configuration from the lo0 lines under test and the shared ones. The
  // parameter is a copy, so the case tables are left as they are.
  auto with = [&](std::vector<std::string> lines) {
    lines.insert(lines.end(), common.begin(), common.end());
    return lines;
  };

  fake.load_configuration(with({"set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
                                "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00"}));
  auto a = call("GET", "backbone");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // The whole object is compared, so an additional or missing member fails as well. CORV6 has no
  // prefixes configured but is still present as an empty list, and the second neighbor has no live
  // member at all instead of a null one.
  const Json want = Json::parse(R"({
    "router_id": ")" + id + R"(",
    "loopback_ip": "10.255.0.1",
    "net": "49.0001.0102.5500.0001.00",
    "expected_net": "49.0001.0102.5500.0001.00",
    "net_ok": true,
    "isis_area": "49.0001",
    "adjacencies": [{"interface": "et-0/0/0.0", "system": "core2", "level": "2", "state": "Up", "hold": "23"}],
    "interfaces": [{"name": "lo0.0", "level": "0", "point_to_point": false, "passive": true, "metric": "0/0"}],
    "ibgp": [
      {"group": "CV-BACKBONE", "neighbor": "10.255.0.2",
       "live": {"state": "Established", "peer_as": 65550, "accepted": 11, "received": 12, "uptime": "1w2d3h"}},
      {"group": "IBGP-BACKBONE", "neighbor": "10.255.0.3"}
    ],
    "announced": {
      "CORV": [
        {"prefix": "192.0.2.0/24", "originated": true, "origin_type": "bgp-static"},
        {"prefix": "203.0.113.0/24", "originated": false, "origin_type": ""}
      ],
      "CORV6": []
    },
    "local_asn": 65550
  })");
  // Groups come in no fixed order.
  auto got = a.body;
  // Sorting by group is enough, because each group has one neighbor here. The other arrays aren't
  // sorted, so their order is part of the expectation.
  std::sort(got["ibgp"].begin(), got["ibgp"].end(), [](const Json& x, const Json& y) { return x["group"] < y["group"]; });
  EXPECT_EQ(got, want) << a.body.dump(2);

  struct Case {
    std::vector<std::string> lo0;
    std::string expected;
    bool net_ok;
  };
  const std::vector<Case> cases{
      // A NET and no /32 loopback: nothing to compare against.
      {{"set interfaces lo0 unit 0 family inet address 10.255.0.1/24",
        "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00"},
       "",
       true},
      {{"set interfaces lo0 unit 0 family inet address 10.255.0.1/32"}, "49.0001.0102.5500.0001.00", false},
      {{"set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
        "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0009.00"},
       "49.0001.0102.5500.0001.00",
       false},
  };
  for (const auto& c : cases) {
    // Relies on each load replacing the previous configuration. If the earlier /32 stayed behind,
    // the /24 case would still have an address to compare against.
    fake.load_configuration(with(c.lo0));
    auto v = call("GET", "backbone");
    ASSERT_EQ(v.status, 200) << v.body.dump();
    EXPECT_EQ(v.body["expected_net"], c.expected) << c.lo0[0];
    EXPECT_EQ(v.body["net_ok"], c.net_ok) << c.lo0[0];
  }

  // A summary that fails only drops the live state.
  fake.set_output("show bgp summary", {.out = "", .err = "error: bgp not running", .exit_status = 1});
  auto quiet = call("GET", "backbone");
  ASSERT_EQ(quiet.status, 200) << quiet.body.dump();
  for (const auto& row : quiet.body["ibgp"]) EXPECT_FALSE(row.contains("live")) << row.dump();
  // Unlike the summary, the adjacencies are essential to the view: their failure fails the request
  // with 502, and the error begins with the command that went wrong.
  fake.set_output("show isis adjacency", {.out = "", .err = "error: isis not running", .exit_status = 1});
  auto failed = call("GET", "backbone");
  EXPECT_EQ(failed.status, 502);
  EXPECT_THAT(failed.body["error"].get<std::string>(), ::testing::HasSubstr("show isis adjacency: "));
}

TEST_F(Backbone, AnAppliedChangeIsKeptAndLogged) {
  // Leaves out mpls_mode, which gives ldp, and sends minutes as -1, which falls back to the 5
  // checked below.
  auto a = call("POST", "backbone/configure", {{"add_interfaces", {{{"interface", "et-0/0/2.0"}}}}, {"minutes", -1}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "applied");
  EXPECT_EQ(a.body["auto_confirmed"], true);
  EXPECT_EQ(a.body["detail"], "router still reachable after 1 attempt(s) — commit confirmed and kept");
  EXPECT_FALSE(a.body.contains("note"));
  EXPECT_FALSE(a.body.contains("auto_confirm_error"));
  EXPECT_TRUE(a.body["output"].is_string());
  const auto lines = a.body["commands"].get<std::vector<std::string>>();
  // Eight fits seven interface lines like those of the dry run plus one ldp line, which takes the
  // place of the srgb line of mode sr.
  ASSERT_EQ(lines.size(), 8u);
  // Checks on the router's side that these lines were pushed with a 5 minute rollback timer and
  // then confirmed.
  expect_pushed_and_kept(lines, 5);
  EXPECT_THAT(fake.committed(), ::testing::Contains("set protocols ldp interface et-0/0/2.0"));
  // The log is polled because its line may appear a moment after the answer does.
  EXPECT_TRUE(eventually([&] {
    const auto log = daemon.log();
    return log.find("Backbone change applied") != std::string::npos && log.find("\"confirmed\":true") != std::string::npos;
  })) << daemon.log();

  // From here on the router refuses the commit itself, so the request passes the daemon's own
  // checks, 90 minutes included, and the failure arrives as 502.
  fake.reject_commits("error: mpls not licensed");
  auto refused = call("POST", "backbone/ibgp", {{"action", "add"}, {"neighbor", "10.255.0.9"}, {"minutes", 90}});
  ASSERT_EQ(refused.status, 502) << refused.body.dump();
  EXPECT_THAT(refused.body["error"].get<std::string>(),
              ::testing::HasSubstr("router rejected config: error: mpls not licensed"));
  EXPECT_THAT(refused.body["output"].get<std::string>(), ::testing::HasSubstr("configuration check-out failed"));
  // The commands are returned on failure too, so the operator can see what the router turned down.
  EXPECT_EQ(refused.body["commands"], Json({"set protocols bgp group CV-BACKBONE neighbor 10.255.0.9"}));
}

TEST_F(Backbone, AChangeWhoseRouterGoesSilentAnswersWithANote) {
  using namespace std::chrono_literals;
  // The router takes the commit confirmed and then stops answering, so the daemon can't reach it
  // to confirm.
  fake.go_silent_after_next_commit_confirmed();
  // Uses the daemon directly instead of call() to set a 180 s limit, because the daemon first
  // spends time trying to reach the silent router.
  auto a = daemon.call("POST", "/api/routers/" + id + "/backbone/ibgp",
                       {{"action", "add"}, {"neighbor", "10.255.0.2"}, {"minutes", 7}},
                       RouterDaemon::As::operator_session, 180s);
  // Still 200 and applied: the change is live on the router, and auto_confirmed tells that it
  // won't last unless someone confirms it.
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "applied");
  EXPECT_EQ(a.body["auto_confirmed"], false);
  const auto detail = a.body["detail"].get<std::string>();
  EXPECT_THAT(detail, ::testing::HasSubstr("letting it roll back"));
  // The note repeats the detail word for word and names the 7 minutes from the request, so the
  // operator knows how long is left to act.
  EXPECT_EQ(a.body["note"], "commit confirmed 7 applied but not confirmed: " + detail +
                                " — confirm manually or let it roll back");
  EXPECT_FALSE(a.body.contains("auto_confirm_error"));
  EXPECT_TRUE(fake.confirm_pending());
  EXPECT_TRUE(eventually([&] { return daemon.log().find("\"confirmed\":false") != std::string::npos; }, kLineWait))
      << daemon.log();
  // Eight minutes is past the 7 minute window, so the fake rolls the change back on its own clock
  // and the test needn't wait for it.
  fake.advance_clock(std::chrono::minutes(8));
  // The neighbor must be gone after the rollback, which is the outcome that the note announced.
  EXPECT_THAT(fake.committed(),
              ::testing::Not(::testing::Contains("set protocols bgp group CV-BACKBONE neighbor 10.255.0.2")));
}

}  // namespace
}  // namespace cvbgp::test
