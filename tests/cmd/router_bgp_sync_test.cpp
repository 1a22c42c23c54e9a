// The sync, live view, adoption and edge baseline of a router through the
// running daemon, against the fake router on its own address: the rollback
// window and auto-confirm an apply takes from its body, what adoption makes
// of hand-made neighbours, a router brought from hand-made sessions to its
// intent end to end, and the create-only baseline.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Hand-made sessions in the six managed groups, and one outside them.
const std::vector<std::string> kHandMade = {
    "set system host-name mx-sync",
    "set protocols bgp group UPSTREAM type external",
    "set protocols bgp group UPSTREAM neighbor 192.0.2.1 description \"Transit B\"",
    "set protocols bgp group UPSTREAM neighbor 192.0.2.1 export TRANSIT-B-EXPORT",
    "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 64600",
    "set protocols bgp group UPSTREAM neighbor 192.0.2.50 peer-as 64650",
    "set protocols bgp group UPSTREAM6 type external",
    "set protocols bgp group UPSTREAM6 neighbor 2001:db8::7 export TRANSIT-A-EXPORT-6",
    "set protocols bgp group UPSTREAM6 neighbor 2001:db8::7 peer-as 64610",
    "set protocols bgp group PEERS type external",
    "set protocols bgp group PEERS neighbor 198.51.100.10 description \"Peer D\"",
    "set protocols bgp group PEERS neighbor 198.51.100.10 export PEER-EXPORT",
    "set protocols bgp group PEERS neighbor 198.51.100.10 peer-as 65002",
    "set protocols bgp group PEERS-6 type external",
    "set protocols bgp group PEERS-6 neighbor 2001:db8::10 peer-as 65002",
    "set protocols bgp group PEERS-6 neighbor 2001:db8::11 peer-as 65002",
    "set protocols bgp group CUSTOMERS type external",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 description \"Cust C\"",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 authentication-key \"$9$dB4ZjHk.5F/CtO\"",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.9 peer-as 65001",
    "deactivate protocols bgp group CUSTOMERS neighbor 198.51.100.9",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.20 description \"Cust E\"",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.20 peer-as 65002",
    "set protocols bgp group CUSTOMERS neighbor 198.51.100.99 description \"no asn\"",
    "set protocols bgp group CUSTOMERS-6 type external",
    "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9 peer-as 65001",
    "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9 description \"Cust C\"",
    "set protocols bgp group CORE type internal",
    "set protocols bgp group CORE neighbor 10.0.0.2 peer-as 64500",
    "set policy-options prefix-list AS-65002 192.0.2.0/24",
    "set policy-options prefix-list AS-65002-6 2001:db8:200::/40",
    "set policy-options policy-statement TRANSIT-B-EXPORT then accept",
    "set policy-options policy-statement TRANSIT-A-EXPORT-6 then accept",
};

// Fixture with a daemon and a fake router that it reaches over SSH. Each test starts with one
// registered router, whose id is the default target of the helpers, and with the hand-made
// configuration loaded on it.
class RouterSyncApi : public ::testing::Test {
 protected:
  // The daemon is started with the test key listed for router changes, which lets post_raw through
  // the guard. The record has to exist before its SSH key can be generated, so the daemon starts
  // first.
  void SetUp() override {
    daemon.start({kRouterTestKeyName});
    id = add_router("mx-sync");
    fake.load_configuration(kHandMade);
  }

  // Registers the fake router under a new record, has the daemon generate an SSH key for it and
  // authorizes the public half on the fake, so the daemon can log in. Calling it again gives a
  // second record, with its own intent, for the same device.
  std::string add_router(const std::string& name) {
    std::string rid = daemon.create_router({{"name", name}, {"host", router_ip}, {"port", fake.port()}})["id"];
    auto key = daemon.call("POST", "/api/routers/" + rid + "/keygen");
    EXPECT_EQ(key.status, 200) << key.body.dump();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {key.body["public_key"].get<std::string>()}});
    return rid;
  }

  // Calls a route of the fixture's router, or of another one when given, as a signed-in operator.
  // The long timeout leaves time for the SSH work behind an apply.
  RouterDaemon::Answer call(std::string_view method, const std::string& action, const Json& body = nullptr,
                            const std::string& router = "") {
    return daemon.call(method, "/api/routers/" + (router.empty() ? id : router) + "/" + action, body,
                       RouterDaemon::As::operator_session, 120s);
  }
  // A POST with a body sent as it is, with the admin key.
  RouterDaemon::Answer post_raw(const std::string& action, const std::string& body) {
    // The daemon.call helper takes a JSON value, so a body such as "not json at all" needs its own
    // connection.
    HttpConnection c(daemon.port(), 120s);
    auto r = c.request("POST", "/api/routers/" + id + "/" + action,
                       {{"Content-Type", "application/json"}, {"X-CV-Admin-Key", kRouterTestAdminKey}}, body);
    EXPECT_TRUE(r);
    // With no response the failure is already recorded, and the empty answer spares the callers a
    // dereference of nothing.
    if (!r) return {};
    // Parsing without exceptions turns an unreadable body into a discarded value, so the test
    // fails at a check and not with a throw.
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  std::string last_change() {
    // Each match overwrites the one before, so the last change wins. Reads and a plain confirming
    // commit do not match, and the result stays empty when nothing was changed.
    std::string out;
    for (const auto& c : fake.commands())
      if (c.starts_with("configure\n") && c.find("commit confirmed") != std::string::npos) out = c;
    return out;
  }
  // The hand-made sessions with AS65001's IPv6 session given the IPv4
  // session's key and state, so the customer's sessions agree.
  static std::vector<std::string> with_agreeing_customer() {
    // Works on a copy, since other tests need the original, in which the two sessions of AS65001
    // differ.
    auto lines = kHandMade;
    lines.push_back("set protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9 authentication-key \"$9$dB4ZjHk.5F/CtO\"");
    lines.push_back("deactivate protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9");
    return lines;
  }
  Json adopt(const std::vector<std::string>& keys, const std::string& router = "") {
    auto a = call("POST", "bgp-intent/adopt", {{"neighbors", keys}}, router);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body;
  }
  std::vector<std::string> live_keys() {
    std::vector<std::string> out;
    // The answer is kept in a variable because the loop below refers into its body, which a
    // temporary might not keep alive long enough.
    auto live = call("GET", "bgp-live");
    for (const auto& row : live.body["neighbors"]) out.push_back(row["key"]);
    return out;
  }

  RouterDaemon daemon;
  // Must stay declared before `fake`, whose initializer reads it; members are built in the order
  // of their declaration.
  const std::string router_ip = CaseLoopback(LoopbackNet::kCmdRouterBgpSync).address(1);
  FakeRouter fake{{.listen_v6 = false, .address = router_ip}};
  std::string id;
};

// An apply is a commit that the router rolls back unless it is confirmed within a window. The body
// chooses the window's length and whether the daemon confirms on its own.
TEST_F(RouterSyncApi, ApplyTakesItsWindowAndAutoConfirmFromTheBody) {
  auto created = call("POST", "bgp-intent/upstreams",
                      {{"name", "Transit A"}, {"policy_name", "TRANSIT-A"}, {"peer_asn", 64600}, {"neighbor_v4", "192.0.2.1"}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  // Windows from 1 to 60 are taken as sent, anything below 1 becomes the default 5, and anything
  // above becomes 60: -3 gives 5 and 61 gives 60. A body that cannot be parsed is not refused; it
  // gets the defaults, 5 minutes and auto-confirm.
  struct {
    std::string body;
    int minutes;
    bool auto_confirm;
  } cases[] = {
      {R"({"minutes":0})", 5, true},    {R"({"minutes":-3})", 5, true},
      {R"({"minutes":61})", 60, true},  {R"({"minutes":1})", 1, true},
      {R"({"minutes":60})", 60, true},  {"", 5, true},
      {"not json at all", 5, true},     {R"({"minutes":7,"auto_confirm":false})", 7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Puts the router back to its hand-made state, so each round has a difference to apply. After
    // a confirmed apply the next one could find nothing to do and answer "clean".
    fake.load_configuration(kHandMade);
    auto a = post_raw("bgp-sync/apply", c.body);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "applied");
    // The text is matched through to the line end and the exit, so a window of 6 could not pass
    // for 60.
    EXPECT_THAT(last_change(), ::testing::EndsWith(fmt::format("\ncommit confirmed {}\nexit\n", c.minutes)));
    EXPECT_EQ(a.body["auto_confirmed"], c.auto_confirm) << a.body.dump();
    // The fake still waits for a confirmation exactly when auto-confirm was switched off.
    EXPECT_EQ(fake.confirm_pending(), !c.auto_confirm);
    if (c.auto_confirm) {
      EXPECT_EQ(a.body["note"], "BGP intent applied and auto-confirmed (router stayed reachable)");
      EXPECT_THAT(a.body["detail"].get<std::string>(), ::testing::HasSubstr("commit confirmed and kept"));
    } else {
      // The 7 can be fixed here because just one case switches auto-confirm off, and it sends 7
      // minutes.
      EXPECT_EQ(a.body["note"], fmt::format("commit confirmed 7 — POST /api/routers/{}/confirm-commit to keep, or let "
                                            "it auto-rollback",
                                            id));
      EXPECT_FALSE(a.body.contains("detail"));
    }
  }
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Router BGP sync applied (commit confirmed)"));
}

// Reads the router's sessions before and after one adoption, to see how roles, flags and the
// managed mark are worked out.
TEST_F(RouterSyncApi, LiveViewMarksRolesAndWhatTheIntentManages) {
  auto live = call("GET", "bgp-live");
  ASSERT_EQ(live.status, 200) << live.body.dump();
  const auto& rows = live.body["neighbors"];
  // Ten sessions: two in UPSTREAM, one in UPSTREAM6, one in PEERS, two in PEERS-6, three in
  // CUSTOMERS and one in CUSTOMERS-6. The CORE session is not in a managed group and is not
  // counted.
  ASSERT_EQ(rows.size(), 10u) << rows.dump();
  EXPECT_EQ(live.body["unmanaged"], 10);
  EXPECT_EQ(live.body["note"],
            "sessions in managed groups (UPSTREAM/CUSTOMERS/PEERS). Adopt unmanaged ones before syncing, or the diff "
            "will remove them.");
  std::map<std::string, Json> by_key;
  for (const auto& r : rows) by_key[r["key"]] = r;
  EXPECT_EQ(rows[0]["key"], "CUSTOMERS|198.51.100.20") << "by group, then address text";
  EXPECT_EQ(by_key["PEERS-6|2001:db8::10"]["role"], "peer");
  EXPECT_EQ(by_key["CUSTOMERS-6|2001:db8::9"]["role"], "customer");
  // Deactivation is read per session: the same customer's IPv6 session is still active.
  EXPECT_EQ(by_key["CUSTOMERS|198.51.100.9"]["deactivated"], true);
  EXPECT_EQ(by_key["CUSTOMERS-6|2001:db8::9"]["deactivated"], false);
  EXPECT_EQ(by_key["UPSTREAM6|2001:db8::7"]["role"], "upstream");
  EXPECT_EQ(by_key["UPSTREAM|192.0.2.1"]["exports"], Json{"TRANSIT-B-EXPORT"});
  // A session without an export policy has no exports member at all, not an empty list.
  EXPECT_FALSE(by_key["UPSTREAM|192.0.2.50"].contains("exports"));
  EXPECT_EQ(by_key["CUSTOMERS|198.51.100.9"]["has_md5"], true);
  // A session with no peer-as is listed with 0, so it can be seen, though adoption will refuse it.
  EXPECT_EQ(by_key["CUSTOMERS|198.51.100.99"]["peer_asn"], 0);
  EXPECT_FALSE(by_key.contains("CORE|10.0.0.2"));

  // One key is adopted, but three sessions become managed, as AS65002 has two more in PEERS-6, and
  // 10 falls to 7. Its session in CUSTOMERS has another role and stays unmanaged.
  adopt({"PEERS|198.51.100.10"});
  auto after = call("GET", "bgp-live").body;
  EXPECT_EQ(after["unmanaged"], 7);
  for (const auto& r : after["neighbors"])
    EXPECT_EQ(r["managed"], r["key"] == "PEERS|198.51.100.10" || r["key"] == "PEERS-6|2001:db8::10" ||
                                r["key"] == "PEERS-6|2001:db8::11")
        << r.dump();
}

TEST_F(RouterSyncApi, AdoptionRefusesBeforeStoringAnything) {
  struct {
    Json body;
    std::string error;
  } cases[] = {
      {Json::object(), "no neighbors selected"},
      {{{"neighbors", Json::array()}}, "no neighbors selected"},
      {{{"neighbors", "PEERS|198.51.100.10"}}, "field \"neighbors\""},
      {{{"neighbors", {"PEERS|198.51.100.10", "PEERS|192.0.2.77"}}}, "unknown neighbor PEERS|192.0.2.77"},
      {{{"neighbors", {"CUSTOMERS|198.51.100.99"}}}, "neighbor CUSTOMERS|198.51.100.99 has no peer-as; cannot adopt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto a = call("POST", "bgp-intent/adopt", c.body);
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_THAT(a.body["error"].get<std::string>(), ::testing::HasSubstr(c.error));
  }
  // A derived policy name the intent refuses.
  fake.load_configuration({"set protocols bgp group UPSTREAM neighbor 192.0.2.60 peer-as 64660",
                           "set protocols bgp group UPSTREAM neighbor 192.0.2.60 export bad.policy"});
  // The upstream's policy name would come from its export, and "bad.policy" has small letters and
  // a dot, which the intent does not accept. The intent's own validation thus also covers adopted
  // records.
  auto bad = call("POST", "bgp-intent/adopt", {{"neighbors", {"UPSTREAM|192.0.2.60"}}});
  EXPECT_EQ(bad.status, 400) << bad.body.dump();
  // A 404 means that no intent was made at all, not even by the request that held one good key.
  EXPECT_EQ(call("GET", "bgp-intent").status, 404) << "nothing stored";
}

// Checks what adoption derives from the configuration: names, policies, keys, import lists and the
// role of an AS found in two groups.
TEST_F(RouterSyncApi, AdoptionBuildsUpstreamsAndPeersFromTheRouter) {
  auto ups = adopt({"UPSTREAM6|2001:db8::7", "UPSTREAM|192.0.2.50"});
  EXPECT_EQ(ups["status"], "adopted");
  EXPECT_EQ(ups["count"], 2);
  EXPECT_EQ(ups["adopted"], (Json{"upstream TRANSIT-A", "upstream "}));
  EXPECT_EQ(ups["note"], "imported as editable intent entries — review, then Preview & Sync");
  // Indexed by peer AS, so the checks do not depend on the order in which the upstreams are
  // stored.
  std::map<std::uint32_t, Json> upstreams;
  for (const auto& u : ups["intent"]["upstreams"]) upstreams[u["peer_asn"].get<std::uint32_t>()] = u;
  EXPECT_EQ(upstreams[64610]["policy_name"], "TRANSIT-A");
  // The policy's full name on the router is kept as well, next to the shortened policy_name.
  EXPECT_EQ(upstreams[64610]["external_policy_v6"], "TRANSIT-A-EXPORT-6");
  // Adopted ids end in the peer AS, unlike the plain ups- number of an upstream created through
  // the API.
  EXPECT_THAT(upstreams[64610]["id"].get<std::string>(), ::testing::MatchesRegex("ups-[0-9]+-64610"));
  EXPECT_EQ(upstreams[64650]["name"], "");
  EXPECT_EQ(upstreams[64650]["policy_name"], "ADOPTED");

  // A session the intent already covers is skipped without an error. The list of adopted names is
  // then null, not an empty array.
  auto again = adopt({"UPSTREAM|192.0.2.50"});
  EXPECT_EQ(again["count"], 0);
  EXPECT_TRUE(again["adopted"].is_null());

  // The original configuration would be refused here, as AS65001 has a key and a deactivation on
  // IPv4 only.
  fake.load_configuration(with_agreeing_customer());
  auto keyed = adopt({"CUSTOMERS|198.51.100.9"});
  EXPECT_EQ(keyed["adopted"], Json{"customer AS65001 (Cust C)"});
  const auto& customer = keyed["intent"]["peers"][0];
  EXPECT_EQ(customer["md5"], "********");
  // Only the IPv4 session was named; the IPv6 one came along because it has the same AS in the
  // matching group.
  EXPECT_EQ(customer["neighbors_v6"], Json{"2001:db8::9"});
  // The mask belongs to the answer alone. If it were stored, the real key read from the router
  // would be lost.
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr("\"md5\":\"********\"")));

  // One ASN in a customer and a peer group: the first-named role wins.
  auto other = add_router("mx-other");
  // A second record with an empty intent, so that AS65002 can be adopted twice, once with each
  // role named first.
  auto customer_first = adopt({"CUSTOMERS|198.51.100.20", "PEERS|198.51.100.10"}, other);
  EXPECT_EQ(customer_first["adopted"], Json{"customer AS65002 (Cust E)"});
  auto peer_first = adopt({"PEERS|198.51.100.10", "CUSTOMERS|198.51.100.20"});
  EXPECT_EQ(peer_first["adopted"], Json{"peer AS65002 (Peer D)"});
  // The intent already holds the customer AS65001, so the peer is looked up by its AS number and
  // not by position.
  Json peer;
  for (const auto& p : peer_first["intent"]["peers"])
    if (p["asn"] == 65002) peer = p;
  EXPECT_EQ(peer["kind"], "peer");
  EXPECT_EQ(peer["neighbors_v4"], Json{"198.51.100.10"});
  EXPECT_EQ(peer["neighbors_v6"], (Json{"2001:db8::10", "2001:db8::11"}));
  // The import lists are read from the router's prefix lists AS-65002 and AS-65002-6. Marked as
  // manual, they are entries an IRR refresh leaves in place.
  EXPECT_EQ(peer["import_v4"][0]["prefix"], "192.0.2.0/24");
  EXPECT_EQ(peer["import_v4"][0]["source"], "manual");
  EXPECT_EQ(peer["import_v6"][0]["prefix"], "2001:db8:200::/40");
}

// A peer holds one key and one state for all its sessions: sessions of one
// ASN that differ are refused, so a sync never changes them.
TEST_F(RouterSyncApi, AdoptionRefusesSessionsThatDisagreeOnKeyOrState) {
  // Both prefixes end in a blank, so each case appends just the statement that matters.
  const std::string v4 = "set protocols bgp group CUSTOMERS neighbor 203.0.113.50 ";
  const std::string v6 = "set protocols bgp group CUSTOMERS-6 neighbor 2001:db8:30::50 ";
  const std::vector<std::string> base{v4 + "peer-as 65030", v6 + "peer-as 65030"};
  // Each case adds its lines to two bare sessions of AS65030. The first makes them differ in both
  // key and state, the second in the key alone and the third in the state alone.
  struct {
    const char* what;
    std::vector<std::string> extra;
  } cases[] = {
      {"key on one only",
       {v4 + "authentication-key \"$9$aaaa\"", "deactivate protocols bgp group CUSTOMERS-6 neighbor 2001:db8:30::50"}},
      {"different keys", {v4 + "authentication-key \"$9$aaaa\"", v6 + "authentication-key \"$9$bbbb\""}},
      {"one deactivated", {"deactivate protocols bgp group CUSTOMERS neighbor 203.0.113.50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = base;
    lines.insert(lines.end(), c.extra.begin(), c.extra.end());
    fake.load_configuration(lines);
    auto a = call("POST", "bgp-intent/adopt", {{"neighbors", {"CUSTOMERS|203.0.113.50"}}});
    // A conflict, not a bad request: the body is valid, and the same request succeeds once the
    // router's sessions agree.
    EXPECT_EQ(a.status, 409) << a.body.dump();
    // Only the IPv4 session was asked for, yet both are named, since the check covers all the
    // sessions the new peer would hold.
    EXPECT_EQ(a.body["error"],
              "neighbors disagree on authentication key or deactivation (customer AS65030: CUSTOMERS 203.0.113.50, "
              "CUSTOMERS-6 2001:db8:30::50); make those sessions agree on the router first");
    EXPECT_EQ(call("GET", "bgp-intent").status, 404) << "nothing stored";
  }

  // Sessions that agree are adopted, and the sync keeps both keys and both states.
  const std::vector<std::string> agreed{
      base[0], base[1], v4 + "authentication-key \"$9$aaaa\"", v6 + "authentication-key \"$9$aaaa\"",
      "deactivate protocols bgp group CUSTOMERS neighbor 203.0.113.50",
      "deactivate protocols bgp group CUSTOMERS-6 neighbor 2001:db8:30::50"};
  fake.load_configuration(agreed);
  // This time the IPv6 session is the one named. The result is a single peer that holds both.
  auto adopted = adopt({"CUSTOMERS-6|2001:db8:30::50"});
  EXPECT_EQ(adopted["count"], 1) << adopted.dump();
  // No body is sent, so the apply uses its defaults and confirms itself; a commit left pending
  // would fail the check below.
  auto applied = call("POST", "bgp-sync/apply");
  ASSERT_EQ(applied.status / 100, 2) << applied.body.dump();
  EXPECT_FALSE(fake.confirm_pending());
  for (const auto& l : agreed) {
    // Just the key and deactivation lines are looked for, as these are what a wrongly merged peer
    // would change.
    if (l.find("authentication-key") != std::string::npos || l.starts_with("deactivate ")) {
      EXPECT_THAT(fake.committed(), ::testing::Contains(l));
    }
  }
  // An activate statement in the result would mean that the sync had switched a session back on.
  for (const auto& l : fake.committed()) EXPECT_FALSE(l.starts_with("activate ")) << l;
}

// The full path of a router set up by hand: adopt every session, preview, apply, and then find
// nothing left to do.
TEST_F(RouterSyncApi, HandMadeSessionsConvergeOnTheirAdoptedIntent) {
  // One role per ASN, every session with its peer AS and each ASN's sessions
  // agreeing on key and state: all of it adoptable.
  auto lines = with_agreeing_customer();
  // Drops the session that gives AS65002 a second role and the one without a peer-as. The blank
  // after each address keeps a longer address with the same beginning from matching.
  std::erase_if(lines, [](const std::string& l) {
    return l.find("198.51.100.20 ") != std::string::npos || l.find("198.51.100.99 ") != std::string::npos;
  });
  fake.load_configuration(lines);
  auto adopted = adopt(live_keys());
  // Eight sessions make five records: the upstreams 64600, 64650 and 64610, the peer 65002 with
  // three sessions and the customer 65001 with two.
  EXPECT_EQ(adopted["count"], 5) << adopted.dump();

  auto plan = call("GET", "bgp-sync/preview");
  ASSERT_EQ(plan.status, 200) << plan.body.dump();
  // A session in a managed group that the intent does not know would be listed here and removed by
  // the sync.
  EXPECT_EQ(plan.body["remove_neighbors"], Json::object()) << plan.body.dump();

  auto applied = call("POST", "bgp-sync/apply");
  ASSERT_EQ(applied.status, 200) << applied.body.dump();
  EXPECT_EQ(applied.body["auto_confirmed"], true) << applied.body.dump();
  EXPECT_FALSE(fake.confirm_pending());

  // The plan after the apply must be empty. Otherwise the sync would write something that it reads
  // back differently, and every run would change the router again.
  auto after = call("GET", "bgp-sync/preview");
  EXPECT_EQ(after.body["empty"], true) << after.body.dump();
  auto live = call("GET", "bgp-live").body;
  EXPECT_EQ(live["unmanaged"], 0) << live.dump();
  // The customer's sessions keep their shared state.
  EXPECT_THAT(fake.committed(), ::testing::Contains("deactivate protocols bgp group CUSTOMERS neighbor 198.51.100.9"));
  EXPECT_THAT(fake.committed(), ::testing::Contains("deactivate protocols bgp group CUSTOMERS-6 neighbor 2001:db8::9"));
  // The session in CORE lies outside the managed groups, so the sync has to leave it as it was.
  EXPECT_THAT(fake.committed(), ::testing::Contains("set protocols bgp group CORE neighbor 10.0.0.2 peer-as 64500"));

  auto clean = call("POST", "bgp-sync/apply");
  EXPECT_EQ(clean.body["status"], "clean") << clean.body.dump();
}

// The three changes are behind the router-change guard: an admin key not in
// admin.router_write_keys is refused before any connection; the reads pass.
TEST_F(RouterSyncApi, ChangesNeedAnAdministratorOrAListedKey) {
  // A second daemon, started without any key listed, so its admin key does not pass the guard that
  // the fixture's key passes.
  RouterDaemon unlisted;
  unlisted.start();
  auto rid = unlisted.create_router({{"name", "mx-unlisted"}, {"host", router_ip}, {"port", fake.port()}})["id"];
  const std::string base = "/api/routers/" + rid.get<std::string>() + "/";
  for (const char* action : {"bgp-sync/apply", "bgp-intent/adopt", "baseline-apply"}) {
    // The body is the same for all three routes; the guard must answer before any of them looks at
    // it.
    auto a = unlisted.call("POST", base + action, {{"neighbors", {"PEERS|198.51.100.10"}}}, RouterDaemon::As::admin_key);
    EXPECT_EQ(a.status, 403) << action << ": " << a.body.dump();
  }
  // The reads pass the guard; the record has no key yet, so they stop before SSH.
  for (const char* action : {"bgp-sync/preview", "bgp-live", "baseline-preview"}) {
    auto a = unlisted.call("GET", base + action, nullptr, RouterDaemon::As::admin_key);
    // Just the guard is tested, so any status but 403 will do. The reads cannot succeed, as no SSH
    // key was generated for this record.
    EXPECT_NE(a.status, 403) << action << ": " << a.body.dump();
  }
  // Neither daemon has reached the router: the fixture's setup registers it and creates a key but
  // opens no connection.
  EXPECT_EQ(fake.connections(), 0);
}

// The baseline adds the groups and policies a router lacks and leaves existing ones alone. The
// corv and corv6 lists are checked before the router is contacted.
TEST_F(RouterSyncApi, BaselineCreatesOnlyWhatTheRouterLacks) {
  // Taken before the refusals, so the comparison after them shows whether one of them opened a
  // connection.
  const int connections = fake.connections();
  // Entries end up inside set commands, one per line, so a line break would begin a second command
  // and a quote would upset the text. A host name is simply not a prefix.
  for (const std::string hostile : {"203.0.113.0/24\nset system root-authentication", "203.0.113.0/24\"", "example.com"}) {
    auto a = post_raw("baseline-apply", Json{{"corv", {hostile}}}.dump());
    EXPECT_EQ(a.status, 400) << a.body.dump();
    EXPECT_THAT(a.body["error"].get<std::string>(), ::testing::HasSubstr("invalid corv entry"));
  }
  // The query takes a comma-separated list. One bad entry refuses the whole list, and the error
  // quotes that entry.
  auto bad6 = call("GET", "baseline-preview?corv6=2001:db8::/32,nonsense");
  EXPECT_EQ(bad6.status, 400);
  EXPECT_THAT(bad6.body["error"].get<std::string>(), ::testing::HasSubstr("\"nonsense\""));
  // Each list takes its own family only.
  struct {
    std::string query;
    std::string error;
  } wrong_family[] = {
      {"corv6=198.18.0.0/24", "invalid corv6 entry \"198.18.0.0/24\": must be an IPv6 prefix"},
      {"corv=2001:db8::/32", "invalid corv entry \"2001:db8::/32\": must be an IPv4 prefix"},
  };
  for (const auto& w : wrong_family) {
    auto a = call("GET", "baseline-preview?" + w.query);
    EXPECT_EQ(a.status, 400) << w.query;
    EXPECT_EQ(a.body["error"], w.error) << w.query;
  }
  EXPECT_EQ(fake.connections(), connections) << "refused before any connection";

  // The encoded blank after the comma must be trimmed, as the expected commands have none.
  auto with = call("GET", "baseline-preview?corv=203.0.113.0/24,%20198.51.100.0/24");
  ASSERT_EQ(with.status, 200) << with.body.dump();
  std::vector<std::string> corv;
  const auto commands = with.body["commands"];
  for (const auto& c : commands)
    if (c.get<std::string>().starts_with("set policy-options prefix-list CORV ")) corv.push_back(c);
  // Sorted so that the order in which the daemon emits the two entries does not matter.
  std::ranges::sort(corv);
  EXPECT_EQ(corv, (std::vector<std::string>{"set policy-options prefix-list CORV 198.51.100.0/24",
                                            "set policy-options prefix-list CORV 203.0.113.0/24"}));
  EXPECT_TRUE(with.body["warnings"].is_null());
  auto without = call("GET", "baseline-preview");
  // With no prefixes given the baseline still has work to do, but it leaves the CORV list out and
  // does not create an empty one.
  EXPECT_EQ(without.body["empty"], false);
  EXPECT_THAT(without.body["commands"].dump(), ::testing::Not(::testing::HasSubstr("CORV")));
  // The hand-made UPSTREAM group has neighbours: no shell for it.
  EXPECT_THAT(without.body["commands"].dump(), ::testing::Not(::testing::HasSubstr("group UPSTREAM ")));

  // An almost bare router, so the baseline has its full set of objects to create.
  fake.load_configuration({"set system host-name mx-sync"});
  // The same limits as for the sync: 0 gives the default 5, 90 is cut to 60, and 60 and 1 pass as
  // sent.
  struct {
    int sent;
    int window;
  } windows[] = {{0, 5}, {90, 60}, {60, 60}, {1, 1}};
  for (const auto& w : windows) {
    auto a = call("POST", "baseline-apply", {{"minutes", w.sent}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "applied");
    // Unlike the sync, the baseline does not confirm itself. It leaves that to a separate call, or
    // the router rolls it back.
    EXPECT_EQ(a.body["note"], fmt::format("commit confirmed — POST /api/routers/{}/confirm-commit to keep, or let it "
                                          "auto-rollback",
                                          id));
    EXPECT_THAT(last_change(), ::testing::EndsWith(fmt::format("\ncommit confirmed {}\nexit\n", w.window)));
    EXPECT_THAT(fake.committed(), ::testing::Contains("set protocols bgp group CUSTOMERS-6 family inet6 unicast"));
    // Runs past the longest window, 60 minutes, so the unconfirmed commit is rolled back. Without
    // this the next round would find the objects in place and have nothing to apply.
    fake.advance_clock(61min);
  }
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Router baseline applied (commit confirmed)"));

  // Apply and confirm, so that the baseline stays. The same request then finds nothing missing and
  // answers "clean" without a commit.
  ASSERT_EQ(call("POST", "baseline-apply", {{"corv", {"203.0.113.0/24"}}}).status, 200);
  ASSERT_EQ(call("POST", "confirm-commit").status, 200);
  auto clean = call("POST", "baseline-apply", {{"corv", {"203.0.113.0/24"}}});
  EXPECT_EQ(clean.body, (Json{{"status", "clean"}, {"warnings", nullptr}, {"note", "router already has the full baseline"}}));
  // The preview agrees with the apply, given the same prefix.
  EXPECT_EQ(call("GET", "baseline-preview?corv=203.0.113.0/24").body["empty"], true);
}

}  // namespace
}  // namespace cvbgp::test
