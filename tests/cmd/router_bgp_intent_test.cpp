// A router's BGP intent through the admin API of the running daemon: the
// intent PUT, upstreams and peers with their effective flags, write-only
// session keys, what changes retire, validation refusals, restarts on the
// same state file and the IRR refresh against a scripted IRRd.
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/eventually.hpp"
#include "support/fake_irrd.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;


// `a` with the members of `patch` set over it.
Json operator|(Json a, const Json& patch) {
  // The patch follows JSON Merge Patch: objects merge member by member, arrays are replaced whole
  // and a null removes the member. So a null cannot be put into a body this way; tests that send
  // one spell out the body. `a` is taken by value, so the left operand stays as it was.
  a.merge_patch(patch);
  return a;
}

// Fixture with a running daemon whose IRR lookups go to a scripted server. The helpers build
// request bodies and unwrap answers, so that a test reads as a series of API calls.
class RouterBGPIntent : public ::testing::Test {
 protected:
  // The whois address goes into the extra config before the start, so the daemon comes up already
  // pointing at the fake server, which the member initializer has made by then.
  void SetUp() override {
    daemon.set_extra_config(fmt::format("irr:\n  whois_server: {}\n", irrd->address()));
    daemon.start();
  }

  static std::string intent_path(const std::string& router) { return "/api/routers/" + router + "/bgp-intent"; }

  // A status other than 200 is recorded as a failure, but the body is still returned and the test
  // goes on. Tests that expect a refusal therefore use daemon.call directly.
  Json intent(const std::string& router) {
    auto a = daemon.call("GET", intent_path(router));
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body;
  }

  // The created record ("upstream" or "peer") of a 200 answer.
  Json create(const std::string& router, const std::string& kind, const Json& body) {
    // One word serves twice: "peer" gives the path "/peers" and also names the record's member in
    // the answer, next to the whole intent.
    auto a = daemon.call("POST", intent_path(router) + "/" + kind + "s", body);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body[kind];
  }

  // A peer body with no kind, which the daemon stores as a customer. An address left at its
  // default omits the member altogether, and a given one becomes a one-element array.
  static Json customer(std::uint32_t asn, const std::string& v4 = "", const std::string& v6 = "") {
    Json p{{"name", "AS" + std::to_string(asn)}, {"asn", asn}};
    if (!v4.empty()) p["neighbors_v4"] = {v4};
    if (!v6.empty()) p["neighbors_v6"] = {v6};
    return p;
  }

  // Unlike a peer, an upstream has a single address per family, so these are plain strings. The
  // name is built from the policy, which is why the refusal for transit-b speaks of "Transit
  // transit-b".
  static Json transit(const std::string& policy, const std::string& v4, const std::string& v6 = "") {
    Json u{{"name", "Transit " + policy}, {"policy_name", policy}, {"peer_asn", 64496}, {"neighbor_v4", v4}};
    if (!v6.empty()) u["neighbor_v6"] = v6;
    return u;
  }

  // Held by pointer so that a test can destroy the server halfway through and leave its address
  // without a listener. It is declared before the daemon, so it is built first and otherwise
  // outlives it.
  std::unique_ptr<FakeIrrd> irrd = std::make_unique<FakeIrrd>(CaseLoopback(LoopbackNet::kCmdRouterBgpIntent).address(1));
  RouterDaemon daemon;
};

// Follows an intent from the 404 before it exists, through creation and a restart, to its removal
// along with its router.
TEST_F(RouterBGPIntent, CreationsAnswer200AndSurviveARestart) {
  auto missing = daemon.call("GET", intent_path("rtr-none"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, (Json{{"error", "no BGP intent for this router"}}));
  auto r = daemon.create_router({{"name", "mx1"}, {"host", "192.0.2.10"}});
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("mx1"));
  EXPECT_THAT(daemon.state_text(),
              ::testing::Not(::testing::HasSubstr("router_bgp")));  // an empty store writes no section

  // The inventory holds no such router: the intent is made all the same.
  auto created = daemon.call("POST", intent_path("rtr-x") + "/upstreams",
                             transit("TRANSIT-A", "192.0.2.1") | Json({{"id", "mine"}, {"created_at", 5}}));
  // The body tried to set its own id and created_at. The checks below show that both are replaced:
  // "mine" by a generated ups- number and 5 by another value.
  ASSERT_EQ(created.status, 200) << created.body.dump();
  Json u = created.body["upstream"];
  EXPECT_THAT(u.value("id", ""), ::testing::MatchesRegex("ups-[0-9]+"));
  EXPECT_NE(u["created_at"], 5);
  // The answer carries the new record and the full intent, and the two copies must agree.
  EXPECT_EQ(created.body["intent"]["upstreams"][0], u);
  Json p = create("rtr-x", "peer", customer(64500, "198.51.100.1"));
  EXPECT_THAT(p.value("id", ""), ::testing::MatchesRegex("peer-[0-9]+"));
  // The body named neither kind nor enabled, so these are the defaults.
  EXPECT_EQ(p["kind"], "customer");
  EXPECT_EQ(p["enabled"], true);

  // The whole intent is compared across the restart, so a field lost or changed on its way through
  // the state file shows up here, generated ids and times included.
  const Json before = intent("rtr-x");
  EXPECT_EQ(before["router_id"], "rtr-x");
  daemon.restart();
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Router BGP intents restored"));
  EXPECT_EQ(intent("rtr-x"), before);

  // Deleting the router drops its intent.
  const std::string id = r["id"];
  // This intent sits on a router the inventory does hold. Deleting that router must take its own
  // intent along and leave the one of rtr-x alone.
  create(id, "peer", customer(64501, "198.51.100.2"));
  ASSERT_EQ(daemon.call("DELETE", "/api/routers/" + id).status, 200);
  EXPECT_EQ(daemon.call("GET", intent_path(id)).status, 404);
  EXPECT_EQ(daemon.call("GET", intent_path("rtr-x")).status, 200);
}

// A member missing from the intent PUT, or sent as null, leaves the stored value alone. The second
// half checks which enabled flags an upstream reports when its body sends them or leaves them out.
TEST_F(RouterBGPIntent, PutKeepsWhatTheBodyLeavesOutAndFlagsTakeEffect) {
  // Three list entries go in: a usable one, one dropped for its name and a null. One is left
  // afterwards, and the bad entries do not fail the request.
  ASSERT_EQ(daemon.call("PUT", intent_path("r1"),
                        {{"local_asn", 64999},
                         {"prefix_lists",
                          {{{"name", "CORV"}, {"family", "inet"}, {"prefixes", {"203.0.113.0/24"}}, {"auto", true}},
                           {{"name", ""}, {"prefixes", {"198.51.100.0/24"}}},
                           nullptr}}})
                .status,
            200);
  create("r1", "peer", customer(64500, "198.51.100.1"));
  // The peer was added through its own route, so this PUT must keep it as well as the prefix lists
  // while it changes the AS number.
  auto only_asn = daemon.call("PUT", intent_path("r1"), {{"local_asn", 65001}});
  ASSERT_EQ(only_asn.status, 200) << only_asn.body.dump();
  Json in = intent("r1");
  EXPECT_EQ(in["local_asn"], 65001);
  ASSERT_EQ(in["prefix_lists"].size(), 1u);  // the nameless entry is dropped
  EXPECT_EQ(in["prefix_lists"][0]["name"], "CORV");
  EXPECT_FALSE(in["prefix_lists"][0].contains("auto"));  // stored cleared
  EXPECT_EQ(in["peers"].size(), 1u);
  // Leaving prefix_lists out is not the same as emptying it, so nothing has been retired.
  EXPECT_FALSE(in.contains("retired"));
  // An explicit null counts as left out. Emptying the lists takes an empty array, as the first
  // case of the next test does.
  ASSERT_EQ(daemon.call("PUT", intent_path("r1"), {{"local_asn", nullptr}, {"prefix_lists", nullptr}}).status, 200);
  EXPECT_EQ(intent("r1")["prefix_lists"].size(), 1u);

  // A body to create, and the two flags the answer must show for it.
  struct Flags {
    Json body;
    bool v4, v6;
  };
  // A flag that is sent stands as sent, even enabled_v4 on T-FIVE, which has no IPv4 neighbour. An
  // enabled_v6 that is not sent follows the neighbour: off for T-ONE, which has no IPv6 address,
  // and on for T-THREE, which has one.
  const std::vector<Flags> upstreams = {
      {transit("T-ONE", "192.0.2.1"), true, false},
      {transit("T-TWO", "192.0.2.2") | Json({{"enabled_v4", false}}), false, false},
      {transit("T-THREE", "192.0.2.3", "2001:db8::3"), true, true},
      {transit("T-FOUR", "192.0.2.4", "2001:db8::4") | Json({{"enabled_v6", false}}), true, false},
      {Json{{"name", "v6 only"}, {"policy_name", "T-FIVE"}, {"peer_asn", 64497}, {"neighbor_v6", "2001:db8::5"},
            {"enabled_v4", true}},
       true, true},
  };
  // All five share router r2, so each has its own policy name and address; an address claimed
  // twice would be refused.
  for (const auto& c : upstreams) {
    Json u = create("r2", "upstream", c.body);
    EXPECT_EQ(u["enabled_v4"], c.v4) << c.body.dump();
    EXPECT_EQ(u["enabled_v6"], c.v6) << c.body.dump();
  }
  // A peer can be stored disabled, and a kind that is sent replaces the customer default.
  EXPECT_EQ(create("r2", "peer", customer(64510, "198.51.100.10") | Json({{"enabled", false}}))["enabled"],
            false);
  EXPECT_EQ(create("r2", "peer", customer(64511, "198.51.100.11") | Json({{"kind", "peer"}}))["kind"], "peer");
}

// Each case builds an intent on its own router, makes one change and checks
// the retired set the change leaves.
TEST_F(RouterBGPIntent, ChangesRetireWhatTheyMakeObsolete) {
  // The steps take the router name so that each case works on an intent of its own. The retired
  // object is compared whole, so an extra entry fails as well as a missing one.
  struct Case {
    std::string name;
    std::function<void(const std::string& router)> steps;
    Json retired;
  };
  const std::vector<Case> cases = {
      {"prefix lists emptied",
       [&](const std::string& r) {
         ASSERT_EQ(daemon.call("PUT", intent_path(r),
                               {{"prefix_lists",
                                 {{{"name", "CUST-X"}, {"prefixes", {"198.51.100.0/24", "203.0.113.0/24"}}, {"advertise", true}},
                                  {{"name", "OTHER"}, {"prefixes", {"192.0.2.0/24"}}}}}})
                       .status,
                   200);
         // An empty array does replace the stored lists, unlike a null or a missing member.
         ASSERT_EQ(daemon.call("PUT", intent_path(r), {{"prefix_lists", Json::array()}}).status, 200);
       },
       {{"prefix_lists", {"CUST-X", "OTHER"}}, {"discards", {"198.51.100.0/24", "203.0.113.0/24"}}}},
      {"policy renamed",
       [&](const std::string& r) {
         // Both addresses stay the same, yet they are retired together with the two export
         // policies derived from the old name TRANSIT-A.
         Json u = create(r, "upstream", transit("TRANSIT-A", "192.0.2.1", "2001:db8::1"));
         ASSERT_EQ(daemon.call("PUT", intent_path(r) + "/upstreams/" + u["id"].get<std::string>(),
                               transit("TRANSIT-B", "192.0.2.1", "2001:db8::1"))
                       .status,
                   200);
       },
       {{"neighbors", {{"UPSTREAM", {"192.0.2.1"}}, {"UPSTREAM6", {"2001:db8::1"}}}},
        {"policies", {"TRANSIT-A-EXPORT", "TRANSIT-A-EXPORT-6"}}}},
      {"customer deleted",
       [&](const std::string& r) {
         // A customer's objects are named after its AS number: 64500 gives the list AS-64500 and
         // the policy AS-64500-IMPORT, each with a -6 twin for IPv6. All of them are retired along
         // with its neighbours.
         Json p = create(r, "peer", customer(64500, "198.51.100.1", "2001:db8:1::1"));
         auto a = daemon.call("DELETE", intent_path(r) + "/peers/" + p["id"].get<std::string>());
         ASSERT_EQ(a.status, 200);
         EXPECT_EQ(a.body["status"], "deleted");
         EXPECT_EQ(a.body["note"], "router objects are removed on the next sync apply");
         // Once the last peer is gone the member disappears instead of turning into an empty
         // array.
         EXPECT_FALSE(a.body["intent"].contains("peers"));
       },
       {{"neighbors", {{"CUSTOMERS", {"198.51.100.1"}}, {"CUSTOMERS-6", {"2001:db8:1::1"}}}},
        {"policies", {"AS-64500-IMPORT", "AS-64500-IMPORT-6"}},
        {"prefix_lists", {"AS-64500", "AS-64500-6"}}}},
      {"unchanged update",
       [&](const std::string& r) {
         // An update retires what the old record named even when the body is identical, here
         // including the AS path of its prepend.
         Json body = transit("TRANSIT-A", "192.0.2.1", "2001:db8::1");
         body["prepends"] = {{{"name", "PREPEND-ONE"}, {"regex", ".* 64496 .*"}, {"count", 2}}};
         Json u = create(r, "upstream", body);
         ASSERT_EQ(daemon.call("PUT", intent_path(r) + "/upstreams/" + u["id"].get<std::string>(), body).status, 200);
         // The update replaced the record in place and did not add a second one.
         EXPECT_EQ(intent(r)["upstreams"].size(), 1u);
       },
       {{"neighbors", {{"UPSTREAM", {"192.0.2.1"}}, {"UPSTREAM6", {"2001:db8::1"}}}},
        {"policies", {"TRANSIT-A-EXPORT", "TRANSIT-A-EXPORT-6"}},
        {"as_paths", {"PREPEND-ONE"}}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string router = "retire-" + std::to_string(i);
    // An ASSERT that fails inside the steps leaves only that lambda. The comparison below still
    // runs and names the case.
    cases[i].steps(router);
    EXPECT_EQ(intent(router)["retired"], cases[i].retired) << cases[i].name;
  }
  // The router of the first case has an intent but never had an upstream. The unknown record is
  // answered with 400 and its id, not with 404.
  auto missing = daemon.call("DELETE", intent_path("retire-0") + "/upstreams/ups-1");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["error"], "upstream ups-1 not found");
}

// The AS numbers found for an AS-SET belong to that set alone. An update must not lose them while
// the set stays the same, nor carry them over to another set.
TEST_F(RouterBGPIntent, PeerUpdateKeepsTheExpansionOnlyForTheSameAsSet) {
  Json p = create("r1", "peer",
                  customer(64500, "198.51.100.1")
                       | Json({{"as_set", "AS-ONE"}, {"as_set_asns", {64500, 64501}},
                                    {"as_set_last_sync", "2026-01-02T03:04:05Z"}}));
  EXPECT_EQ(p["as_set_asns"], (Json{64500, 64501}));  // a create takes them as given
  const std::string path = intent_path("r1") + "/peers/" + p["id"].get<std::string>();
  // This body leaves out the expansion and its time. Both come back from the stored peer, as does
  // created_at.
  auto same = daemon.call("PUT", path, customer(64500, "198.51.100.1") | Json({{"as_set", "AS-ONE"}}));
  ASSERT_EQ(same.status, 200) << same.body.dump();
  EXPECT_EQ(same.body["peer"]["as_set_asns"], (Json{64500, 64501}));
  EXPECT_EQ(same.body["peer"]["as_set_last_sync"], p["as_set_last_sync"]);
  EXPECT_EQ(same.body["peer"]["created_at"], p["created_at"]);
  auto other = daemon.call("PUT", path, customer(64500, "198.51.100.1") | Json({{"as_set", "AS-TWO"}}));
  ASSERT_EQ(other.status, 200);
  EXPECT_FALSE(other.body["peer"].contains("as_set_asns"));
  // The sync time falls back to the year 1 value, the one the refresh test expects to be gone
  // after a successful refresh.
  EXPECT_EQ(other.body["peer"]["as_set_last_sync"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(daemon.call("PUT", intent_path("r1") + "/peers/peer-1", customer(64500)).body["error"],
            "peer peer-1 not found");
}

TEST_F(RouterBGPIntent, InvalidChangesAnswer400AndSaveNothing) {
  create("r1", "peer", customer(64500, "198.51.100.1") | Json({{"name", "first"}}));
  create("r1", "upstream", transit("TRANSIT-A", "192.0.2.1"));
  // The error is matched as a part of the answer's text, so a case can quote just the words that
  // tell its refusal apart.
  struct Refused {
    std::string path;  // under the intent
    Json body;
    std::string error;
  };
  const std::vector<Refused> refusals = {
      {"/peers", customer(64500, "198.51.100.2") | Json({{"name", "second"}}),
       "AS64500 used by both first and second (per-AS policies collide)"},
      {"/upstreams", transit("transit-b", "192.0.2.9"), "upstream \"Transit transit-b\": policy_name must be [A-Z0-9_-]"},
      {"/peers", customer(64502, "192.0.2.1"), "neighbor 192.0.2.1 claimed by both"},
      {"/peers", customer(64503, "198.51.100.3") | Json({{"description", "say \"hi\""}}), "double quote"},
      {"/peers", customer(64504, "198.51.100.4") | Json({{"description", "two\nlines"}}), "control character"},
      {"/peers", customer(64505) | Json({{"md5", "********"}}), "send the key itself"},
      {"/peers", "{\"asn\": ", ""},
  };
  // Taken after the seeds and before the refusals. Comparing both the state text and the API's
  // view catches a change that was made in only one of them.
  const std::string state = daemon.state_text();
  const Json before = intent("r1");
  for (const auto& c : refusals) {
    auto a = daemon.call("POST", intent_path("r1") + c.path, c.body);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_THAT(a.body.value("error", ""), ::testing::HasSubstr(c.error)) << c.body.dump();
  }
  EXPECT_EQ(daemon.state_text(), state);
  EXPECT_EQ(intent("r1"), before);
}

// A session key can be set, kept and cleared through the API, but each answer checked here shows
// the mask in its place.
TEST_F(RouterBGPIntent, SessionKeysAreWriteOnly) {
  Json u = create("r1", "upstream", transit("TRANSIT-A", "192.0.2.1") | Json({{"md5_v4", "up-s3cret"}}));
  Json p = create("r1", "peer", customer(64500, "198.51.100.1") | Json({{"md5", "peer-s3cret"}}));
  EXPECT_EQ(u["md5_v4"], "********");
  // An absent member means no key is set, so the mask also tells a reader that there is one.
  EXPECT_FALSE(u.contains("md5_v6"));
  EXPECT_EQ(p["md5"], "********");
  EXPECT_EQ(intent("r1")["upstreams"][0]["md5_v4"], "********");
  EXPECT_EQ(intent("r1")["peers"][0]["md5"], "********");
  // The state file must hold the keys themselves, since a mask there would lose them at the next
  // restart.
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("up-s3cret"));
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("peer-s3cret"));

  const std::string peer_path = intent_path("r1") + "/peers/" + p["id"].get<std::string>();
  const std::string up_path = intent_path("r1") + "/upstreams/" + u["id"].get<std::string>();
  // The two ways to keep a key: the peer's body leaves md5 out, and the upstream's sends back the
  // mask it was shown. The mask must not be stored as a new key.
  ASSERT_EQ(daemon.call("PUT", peer_path, customer(64500, "198.51.100.1")).status, 200);
  ASSERT_EQ(daemon.call("PUT", up_path, transit("TRANSIT-A", "192.0.2.1") | Json({{"md5_v4", "********"}})).status,
            200);
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("peer-s3cret"));
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("up-s3cret"));
  // This md5 value, unlike the mask or a missing member, removes the stored key from both the
  // state file and the answer.
  ASSERT_EQ(daemon.call("PUT", peer_path, customer(64500, "198.51.100.1") | Json({{"md5", ""}})).status, 200);
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr("peer-s3cret")));
  EXPECT_FALSE(intent("r1")["peers"][0].contains("md5"));
  // Both keys contain "s3cret", so one search of the log covers them.
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr("s3cret")));
}

// A refresh expands the AS-SET into AS numbers, asks for each one's routes and puts them in place
// of the entries whose source is irr. All other entries must survive.
TEST_F(RouterBGPIntent, IrrRefreshReplacesOnlyIrrEntries) {
  Json body = customer(64500, "198.51.100.1") | Json({{"as_set", "AS-CUST"}});
  // One entry of each sort: from the IRR, by hand and with no source. Only the first may be
  // replaced.
  body["import_v4"] = {{{"prefix", "192.0.2.0/24"}, {"source", "irr"}, {"origin", "AS1"}},
                       {{"prefix", "198.51.100.0/24"}, {"source", "manual"}},
                       {{"prefix", "203.0.113.0/25"}}};
  Json p = create("r1", "peer", body);
  create("r1", "peer", customer(64501, "198.51.100.2"));
  // IRRd queries: !i with ",1" expands a set recursively, !g lists an AS's IPv4 routes and !6 its
  // IPv6 routes. The members are given out of order on purpose, as the result must be sorted. No
  // answer is scripted for !6AS64500, and the refresh still gives no warning.
  irrd->on("!iAS-CUST,1", FakeIrrd::data("AS64502 AS64500"));
  irrd->on("!gAS64500", FakeIrrd::data("203.0.113.128/25"));
  irrd->on("!gAS64502", FakeIrrd::data("192.0.2.128/25"));
  irrd->on("!6AS64502", FakeIrrd::data("2001:db8:2::/48"));
  const std::string path = intent_path("r1") + "/peers/" + p["id"].get<std::string>() + "/irr-refresh";

  auto a = daemon.call("POST", path);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["asns"], 2);
  // The count covers the whole list after the refresh: two entries kept and two fetched.
  EXPECT_EQ(a.body["v4"], 4);
  EXPECT_EQ(a.body["v6"], 1);
  EXPECT_FALSE(a.body.contains("warning"));
  const Json want_v4 = {{{"prefix", "198.51.100.0/24"}, {"source", "manual"}},
                        {{"prefix", "203.0.113.0/25"}},
                        {{"prefix", "203.0.113.128/25"}, {"source", "irr"}, {"origin", "AS64500"}},
                        {{"prefix", "192.0.2.128/25"}, {"source", "irr"}, {"origin", "AS64502"}}};
  EXPECT_EQ(a.body["peer"]["import_v4"], want_v4);
  EXPECT_EQ(a.body["peer"]["as_set_asns"], (Json{64500, 64502}));
  EXPECT_NE(a.body["peer"]["as_set_last_sync"], "0001-01-01T00:00:00Z");
  // What the refresh answered is also what it stored.
  EXPECT_EQ(intent("r1")["peers"][0], a.body["peer"]);

  // A second refresh asks again and leaves the same lists.
  ASSERT_EQ(daemon.call("POST", path).body["peer"]["import_v4"], want_v4);

  struct Refused {
    std::string path;
    int status;
    std::string error;
  };
  // The second peer was created without an AS-SET. A missing intent or peer answers 404, while a
  // peer that cannot be refreshed answers 400.
  const std::string other = intent("r1")["peers"][1]["id"];
  const std::vector<Refused> refusals = {
      {intent_path("none") + "/peers/x/irr-refresh", 404, "no BGP intent for this router"},
      {intent_path("r1") + "/peers/x/irr-refresh", 404, "peer not found"},
      {intent_path("r1") + "/peers/" + other + "/irr-refresh", 400, "peer has no as_set configured"},
  };
  for (const auto& c : refusals) {
    auto r = daemon.call("POST", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body["error"], c.error) << c.path;
  }
}

// An expansion is cut to 500 AS numbers. The two sizes sit on either side of that limit, so
// exactly 500 must pass without a warning.
TEST_F(RouterBGPIntent, IrrRefreshKeepsTheLowest500Members) {
  struct Size {
    int members;
    bool warned;
  };
  for (const Size c : {Size{500, false}, Size{501, true}}) {
    std::string members;
    // Members are listed from the highest down. For 501 they run from AS65500 to AS65000, so
    // cutting before sorting would keep 65500 and lose 65000. The result must be 65000 to 65499.
    for (int i = c.members - 1; i >= 0; --i) members += fmt::format("AS{} ", 65000 + i);
    const std::string set = "AS-SIZE-" + std::to_string(c.members);
    irrd->on("!i" + set + ",1", FakeIrrd::data(members));
    const std::string router = "size-" + std::to_string(c.members);
    Json p = create(router, "peer", customer(64500, "198.51.100.1") | Json({{"as_set", set}}));
    auto a = daemon.call("POST", intent_path(router) + "/peers/" + p["id"].get<std::string>() + "/irr-refresh");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["asns"], 500) << c.members;
    const Json& asns = a.body["peer"]["as_set_asns"];
    ASSERT_EQ(asns.size(), 500u) << c.members;
    EXPECT_EQ(asns.front(), 65000);
    EXPECT_EQ(asns.back(), 65499);
    if (c.warned)
      EXPECT_EQ(a.body.value("warning", ""), "IRR expansion truncated (AS-SET too large); import list is incomplete");
    else
      EXPECT_FALSE(a.body.contains("warning")) << a.body["warning"];
  }
}

// Two ways a refresh can fail: its peer is deleted while the IRR server is still being asked, or
// the server cannot be reached. Neither may alter what is stored.
TEST_F(RouterBGPIntent, IrrRefreshLosesNothingWhenThePeerGoesOrTheServerFails) {
  Json p = create("r1", "peer", customer(64500, "198.51.100.1") | Json({{"as_set", "AS-HELD"}}));
  irrd->on("!iAS-HELD,1", FakeIrrd::data("AS64500"));
  irrd->on("!gAS64500", FakeIrrd::data("203.0.113.0/24"));
  const std::string id = p["id"];

  // While the server holds its answers the refresh stays unfinished, which leaves room to delete
  // the peer in the middle of it.
  irrd->hold();
  RouterDaemon::Answer held;
  // The request blocks until the refresh ends, so it needs its own thread. `held` is written there
  // and read only after the join.
  std::thread refresh([&] { held = daemon.call("POST", intent_path("r1") + "/peers/" + id + "/irr-refresh"); });
  // Once the set query has arrived, the refresh has already found the peer. Deleting earlier could
  // give the plain "peer not found" answer and miss the case.
  auto asked = [&] {
    for (const auto& l : irrd->lines())
      if (l == "!iAS-HELD,1") return true;
    return false;
  };
  EXPECT_TRUE(eventually(asked));
  ASSERT_EQ(daemon.call("DELETE", intent_path("r1") + "/peers/" + id).status, 200);
  // Taken after the delete and before the release, so a refresh that wrote the peer back would
  // change it.
  const std::string state = daemon.state_text();
  irrd->release();
  refresh.join();
  EXPECT_EQ(held.status, 400);
  EXPECT_EQ(held.body["error"], "peer " + id + " not found");
  EXPECT_FALSE(intent("r1").contains("peers"));
  EXPECT_EQ(daemon.state_text(), state);

  Json again = create("r1", "peer", customer(64501, "198.51.100.2") | Json({{"as_set", "AS-HELD"}}));
  irrd.reset();  // nothing listens any more
  const Json before = intent("r1");
  auto down = daemon.call("POST", intent_path("r1") + "/peers/" + again["id"].get<std::string>() + "/irr-refresh");
  // A server that cannot be reached answers 502, which sets it apart from the 400 of a peer that
  // has gone.
  EXPECT_EQ(down.status, 502);
  EXPECT_THAT(down.body.value("error", ""), ::testing::StartsWith("IRR expansion failed: dialing "));
  EXPECT_EQ(intent("r1"), before);
}

// The eight changing routes refuse an unlisted admin key before their
// handler runs; the read stays open to it, keys masked.
TEST_F(RouterBGPIntent, ChangesNeedTheRouterWriteGuard) {
  // The key gives the final read something to mask, and the AS-SET gives irr-refresh something to
  // ask for if it got past the guard.
  Json p = create("r1", "peer", customer(64500, "198.51.100.1") | Json({{"md5", "k3y-s3cret"}, {"as_set", "AS-X"}}));
  const std::string base = intent_path("r1");
  const std::string peer = base + "/peers/" + p["id"].get<std::string>();
  struct Route {
    std::string method, path;
  };
  // No upstream "u" exists. A 403 for it, and not an unknown-record error, shows that the guard
  // answers before the record is looked up.
  const std::vector<Route> changing = {
      {"PUT", base},           {"POST", base + "/upstreams"}, {"PUT", base + "/upstreams/u"},
      {"DELETE", base + "/upstreams/u"}, {"POST", base + "/peers"}, {"PUT", peer},
      {"DELETE", peer},        {"POST", peer + "/irr-refresh"},
  };
  const Json before = intent("r1");
  for (const auto& r : changing) {
    auto a = daemon.call(r.method, r.path, customer(64501), RouterDaemon::As::admin_key);
    EXPECT_EQ(a.status, 403) << r.method << " " << r.path;
  }
  EXPECT_EQ(intent("r1"), before);
  // The refused irr-refresh must not have reached the IRR server either.
  EXPECT_TRUE(irrd->lines().empty());
  auto read = daemon.call("GET", base, nullptr, RouterDaemon::As::admin_key);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.body["peers"][0]["md5"], "********");
}

}  // namespace
}  // namespace cvbgp::test
