// Guarded changes, the configuration archive, read-only views and
// prefix-list entries through the running daemon, against the fake router
// on the case's own loopback address: the exact texts sent, what is refused before any
// connection, rejected commits, and the archive's versions.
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

// Each test gets its own daemon and fake router, joined in SetUp. Tests make HTTP requests through
// call(), then check the answer, the texts the fake received (sent, sent_change) and the
// configuration it holds. The fake's clock is moved by hand, so commit windows of many minutes run
// out at once.
class RouterChanges : public ::testing::Test {
 protected:
  // The order matters: the router record must exist before a key can be made for it, and the fake
  // can accept that key only once keygen has returned its public half. The record points at the
  // fake's own address and port.
  void SetUp() override {
    daemon.start();
    id = daemon.create_router({{"name", "mx-chg"}, {"host", loop.address(1)}, {"port", fake.port()}})["id"];
    auto key = daemon.call("POST", "/api/routers/" + id + "/keygen");
    ASSERT_EQ(key.status, 200) << key.body.dump();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {key.body["public_key"].get<std::string>()}});
    fake.load_configuration({"set system host-name mx-chg", "set interfaces lo0 unit 0 family inet address 10.0.0.1/32"});
  }

  // A null body stands for a request that has none; the action may carry a query string.
  RouterDaemon::Answer call(std::string_view method, const std::string& action, const Json& body = nullptr) {
    return daemon.call(method, "/api/routers/" + id + "/" + action, body);
  }
  // Keeps the order of the listing, which is newest first, and picks the versions saved for one
  // reason, such as "pre-change".
  std::vector<Json> versions(const std::string& source) {
    std::vector<Json> out;
    for (const auto& v : call("GET", "config-versions").body)
      if (v["source"] == source) out.push_back(v);
    return out;
  }
  // Compares whole texts, so "show configuration" is not found in "show configuration | display
  // set". The log is held in one local variable so that both iterators belong to the same
  // container.
  bool sent(const std::string& text) {
    auto all = fake.commands();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // `lines` went to the candidate and a commit confirmed of `minutes` came right after.
  bool sent_change(const std::vector<std::string>& lines, int minutes) {
    // Rebuilds the exact text of the first step. For one line it is "configure\nset ...\nexit\n",
    // with a newline after the exit as well.
    std::string text = "configure\n";
    for (const auto& l : lines) text += l + "\n";
    text += "exit\n";
    const auto all = fake.commands();
    // The bound is written as i + 1 < size because size() - 1 would wrap around on an empty log.
    // The two texts must be neighbours: a command between them makes the check fail.
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i] == text && all[i + 1] == fmt::format("configure\ncommit confirmed {}\nexit\n", minutes)) return true;
    return false;
  }

  // Members are built in the order written, and the fake takes its address from the loopback, so
  // this one has to stay above it.
  CaseLoopback loop{LoopbackNet::kCmdRouterChanges};
  RouterDaemon daemon;
  FakeRouter fake{{.listen_v6 = false, .address = loop.address(1)}};
  std::string id;
};

TEST_F(RouterChanges, CommitConfirmedRollsBackUnlessConfirmed) {
  const std::string line = "set interfaces lo0 description guarded";
  // No minutes are given, so the answer and the text sent must both show the default of 5.
  auto a = call("POST", "commit-confirmed", {{"commands", {line}}, {"comment", "first"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "committed");
  EXPECT_EQ(a.body["confirm_minutes"], 5);
  EXPECT_EQ(a.body["message"], "Changes applied with 5 minute auto-rollback. Confirm within 5 minutes.");
  EXPECT_TRUE(sent_change({line}, 5));
  EXPECT_THAT(fake.committed(), ::testing::Contains(line));
  // Six minutes is just past the window of 5, so the fake undoes the unconfirmed commit.
  fake.advance_clock(6min);
  EXPECT_THAT(fake.committed(), ::testing::Not(::testing::Contains(line)));

  // The router is back where it was: the same pre-change text is one version.
  auto b = call("POST", "commit-confirmed", {{"commands", {line}}, {"minutes", 90}});
  ASSERT_EQ(b.status, 200) << b.body.dump();
  EXPECT_EQ(b.body["confirm_minutes"], 90);
  EXPECT_TRUE(sent_change({line}, 90));
  // Two guarded changes ran, but both started from the same text, so one version exists and it
  // keeps the comment of the first request. The second request had none.
  auto pre = versions("pre-change");
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_FALSE(pre[0]["user"].get<std::string>().empty()) << pre[0].dump();
  EXPECT_EQ(pre[0]["comment"], "first");

  // Confirming ends the countdown and archives the resulting configuration as a "post-change"
  // version.
  auto c = call("POST", "confirm-commit");
  ASSERT_EQ(c.status, 200) << c.body.dump();
  EXPECT_EQ(c.body["status"], "confirmed");
  // 100 minutes is beyond the window of 90, so the line would be gone by now if the confirmation
  // had not reached the router.
  fake.advance_clock(100min);
  EXPECT_THAT(fake.committed(), ::testing::Contains(line));
  auto post = versions("post-change");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0]["comment"], "Confirmed commit");

  // Nothing pending: still a commit, and the same text reuses its version.
  ASSERT_EQ(call("POST", "confirm-commit").status, 200);
  EXPECT_EQ(versions("post-change").size(), 1u);
}

TEST_F(RouterChanges, HostileOrOutOfRangeInputIsRefusedBeforeAnyConnection) {
  struct Case {
    std::string method, target;
    Json body;
  };
  // The minutes fail on both sides: -3, and 65536, one above the largest accepted value. A
  // negative value is an error here even in a DELETE query, where the bridge-domain delete falls
  // back to 5. Junos numbers its rollbacks 0 to 49, so 50 is the first one out of range. In the
  // query strings %20 is a space, %7C a pipe and %3B a semicolon, which the daemon sees after
  // decoding.
  const std::vector<Case> cases{
      {"POST", "commit-confirmed", {{"commands", {"set a"}}, {"minutes", -3}}},
      {"POST", "commit-confirmed", {{"commands", {"set a"}}, {"minutes", 65536}}},
      {"POST", "commit-confirmed", {{"commands", {"set a\ncommit"}}}},
      // Only configuration statements: a commit inside would outlive the window.
      {"POST", "commit-confirmed", {{"commands", {"set system location X", "commit"}}}},
      {"POST", "commit-confirmed", {{"commands", {"set system location X", "  commit and-quit"}}}},
      {"POST", "commit-confirmed", {{"commands", {"rollback 1"}}}},
      {"POST", "commit-confirmed", {{"commands", {"run request system reboot"}}}},
      {"POST", "commit-confirmed", {{"commands", {"load override /var/tmp/x"}}}},
      {"POST", "commit-confirmed", {{"commands", {"exit"}}}},
      {"POST", "commit-confirmed", {{"commands", {"edit protocols bgp"}}}},
      {"POST", "commit-confirmed", {{"minutes", 5}}},
      {"POST", "interface-ip", {{"interface", "xe-0/0/0"}, {"ip", "10.1.1.1/30"}, {"minutes", -3}}},
      {"DELETE", "interface-ip?interface=xe-0/0/0&ip=10.1.1.1/30&minutes=-3", nullptr},
      {"POST", "interface-ip", {{"interface", "xe-0/0/0;"}, {"ip", "10.1.1.1/30"}}},
      {"POST", "interface-ip", {{"interface", "xe-0/0/0"}, {"ip", "10.1.1.1/30 | x"}}},
      {"DELETE", "interface-ip?interface=xe-0/0/0", nullptr},
      {"POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24"}, {"minutes", -3}}},
      {"DELETE", "prefix-entry?list=CORV&prefix=192.0.2.0/24&minutes=-3", nullptr},
      {"POST", "prefix-entry", {{"list", "CORV;"}, {"prefix", "192.0.2.0/24"}}},
      {"POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24\nset x"}}},
      {"POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "not-a-prefix"}}},
      {"DELETE", "prefix-entry?list=CORV", nullptr},
      {"POST", "rollback", {{"rollback_id", 50}}},
      // A body that is there but does not decode is not rollback 0.
      {"POST", "rollback", {{"rollback_id", "1"}}},
      {"POST", "rollback", Json("rollback 1")},
      {"GET", "rollback-compare?id=-1", nullptr},
      {"POST", "command", {{"command", "show version\nrequest system reboot"}}},
      {"GET", "route-lookup?prefix=10.0.0.0/8%20%7C%20match%20x", nullptr},
      {"GET", "route-lookup?prefix=", nullptr},
      {"GET", "config?section=protocols%3Bbgp", nullptr},
      {"GET", "prefix-lists/A%7CB", nullptr},
  };
  for (const auto& c : cases) {
    auto a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 400) << c.method << " " << c.target << " " << a.body.dump();
    EXPECT_TRUE(a.body.contains("error")) << c.target;
  }
  // The count covers the whole table: a single case that reached the router would make it
  // non-zero.
  EXPECT_EQ(fake.connections(), 0);
  // The message quotes the offending line, here the second, and the valid line before it does not
  // let the request through.
  EXPECT_THAT(call("POST", "commit-confirmed", {{"commands", {"set system location X", "commit"}}})
                  .body["error"]
                  .get<std::string>(),
              ::testing::HasSubstr("invalid configuration line \"commit\": only configuration statements"));
  // Leaving the parameter out altogether is refused, just like the empty "prefix=" in the table.
  EXPECT_EQ(call("GET", "route-lookup").body["error"], "prefix required");
  EXPECT_EQ(call("DELETE", "prefix-entry?list=CORV").body["error"], "list and prefix query params required");
  EXPECT_EQ(call("DELETE", "interface-ip?ip=1.2.3.4").body["error"], "interface and ip query params required");
}

TEST_F(RouterChanges, ARejectedCommitIsDiscardedAndNeverKept) {
  // The setting stays on for the test: the change, the prefix entry and the confirmation below all
  // meet it.
  fake.reject_commits("error: statement not valid");
  auto a = call("POST", "commit-confirmed", {{"commands", {"set interfaces lo0 description bad"}}});
  ASSERT_EQ(a.status, 502) << a.body.dump();
  EXPECT_THAT(a.body["error"].get<std::string>(), ::testing::HasSubstr("router rejected config: "));
  EXPECT_THAT(a.body["output"].get<std::string>(), ::testing::HasSubstr("statement not valid"));
  // Either state of the candidate will do, as long as no refused statement is left in it for the
  // next commit to pick up.
  EXPECT_TRUE(fake.candidate().empty() || fake.candidate() == fake.committed());
  // A plain commit would keep the change beyond its window, so it must not follow a commit
  // confirmed that failed.
  EXPECT_FALSE(sent("configure\ncommit\nexit"));

  // CORV brings a static route along with the list entry, hence two commands, and they are
  // reported although the router refused them.
  auto p = call("POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24"}});
  ASSERT_EQ(p.status, 502) << p.body.dump();
  EXPECT_EQ(p.body["commands"].size(), 2u);

  auto c = call("POST", "confirm-commit");
  EXPECT_EQ(c.status, 502) << c.body.dump();
  // A confirmation that failed must not leave a version claiming that the configuration was
  // confirmed.
  EXPECT_TRUE(versions("post-change").empty());

  // An empty array passes the request check and fails later, with 502. A body without the
  // "commands" key is stopped earlier, with 400, as in the table of the test above.
  auto empty = call("POST", "commit-confirmed", {{"commands", Json::array()}});
  EXPECT_EQ(empty.status, 502);
  EXPECT_EQ(empty.body["error"], "no commands to apply");
}

TEST_F(RouterChanges, RollbackCompareAndInterfaceAddressForms) {
  // No body at all means rollback 0, whereas a body that is present but does not decode is
  // refused.
  auto r = call("POST", "rollback");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["status"], "rolled_back");
  EXPECT_EQ(r.body["rollback_id"], 0);
  // A rollback uses a plain commit in the same text, without a confirmation window.
  EXPECT_TRUE(sent("configure\nrollback 0\ncommit\nexit"));

  struct Compare {
    std::string query;
    int id;
  };
  // The default depends on how the id is missing: absent gives 1, text that is no number gives 0.
  // Each result is also checked in the command sent, not only in the answer.
  for (const auto& c : std::vector<Compare>{{"", 1}, {"?id=abc", 0}, {"?id=3", 3}}) {
    auto a = call("GET", "rollback-compare" + c.query);
    ASSERT_EQ(a.status, 200) << c.query << a.body.dump();
    EXPECT_EQ(a.body["rollback_id"], c.id);
    EXPECT_TRUE(sent(fmt::format("show configuration | compare rollback {}", c.id))) << c.query;
  }

  ASSERT_EQ(call("POST", "interface-ip", {{"interface", "xe-0/0/1.0"}, {"ip", "2001:db8::1/64"}}).status, 200);
  EXPECT_TRUE(sent_change({"set interfaces xe-0/0/1.0 family inet6 address 2001:db8::1/64"}, 5));
  // minutes=abc is not an error here but means the default of 5, in contrast to -3, which is
  // refused.
  auto d = call("DELETE", "interface-ip?interface=xe-0/0/1.0&ip=10.1.1.1/30&minutes=abc");
  ASSERT_EQ(d.status, 200) << d.body.dump();
  EXPECT_EQ(d.body["status"], "applied");
  EXPECT_TRUE(sent_change({"delete interfaces xe-0/0/1.0 family inet address 10.1.1.1/30"}, 5));
}

TEST_F(RouterChanges, ArchiveRoutesListReadAndDiffVersions) {
  auto first = call("POST", "config-backup");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["status"], "backed_up");
  EXPECT_EQ(first.body["version"]["source"], "manual");
  EXPECT_EQ(first.body["version"]["comment"], "Manual backup");
  // The same text again is the same version.
  EXPECT_EQ(call("POST", "config-backup").body["version"]["id"], first.body["version"]["id"]);
  const std::string v1 = first.body["version"]["id"];
  // Puts real time between the two saves, because the check below that the newest comes first
  // needs them to be told apart.
  std::this_thread::sleep_for(5ms);
  fake.load_configuration({"set system host-name mx-chg", "set system ntp server 192.0.2.123"});
  const std::string v2 = call("POST", "config-backup").body["version"]["id"];
  // With equal ids the list size and the diff below would be testing one version against itself.
  ASSERT_NE(v1, v2);

  auto list = call("GET", "config-versions");
  // Three backups were made, but the second had the text of the first, so two versions are listed.
  ASSERT_EQ(list.body.size(), 2u) << list.body.dump();
  EXPECT_EQ(list.body[0]["id"], v2) << "newest first";
  // An unknown router gives an empty array and not an error.
  EXPECT_EQ(daemon.call("GET", "/api/routers/rtr-nope/config-versions").body, Json::array());

  auto one = call("GET", "config-versions/" + v1);
  ASSERT_EQ(one.status, 200);
  // The fake has since been given another configuration without this address, so the text must
  // come from the archive and not from the router.
  EXPECT_THAT(one.body["config"].get<std::string>(), ::testing::HasSubstr("10.0.0.1/32"));
  auto missing = call("GET", "config-versions/cfg-1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "version not found");

  // Comparing a version with itself gives null for the diff, not an empty array, and clients have
  // to expect that.
  auto same = call("GET", "config-diff?old=" + v1 + "&new=" + v1);
  ASSERT_EQ(same.status, 200);
  EXPECT_TRUE(same.body["diff"].is_null());
  auto diff = call("GET", "config-diff?old=" + v1 + "&new=" + v2);
  ASSERT_EQ(diff.status, 200);
  // The host-name line is common to both versions. The loopback address is only in the old one and
  // the NTP server only in the new one, so the removal comes first and the addition second.
  EXPECT_EQ(diff.body["diff"][0]["type"], "removed");
  EXPECT_EQ(diff.body["diff"][1]["type"], "added");
  EXPECT_EQ(diff.body["old_id"], v1);
  EXPECT_EQ(call("GET", "config-diff?old=" + v1).body["error"], "old and new version IDs required");
  // The other id is valid in both of these requests, so the start of the message has to tell which
  // side could not be found.
  auto bad_old = call("GET", "config-diff?old=cfg-1&new=" + v1);
  EXPECT_EQ(bad_old.status, 404);
  EXPECT_THAT(bad_old.body["error"].get<std::string>(), ::testing::StartsWith("old version: "));
  auto bad_new = call("GET", "config-diff?old=" + v1 + "&new=cfg-1");
  EXPECT_THAT(bad_new.body["error"].get<std::string>(), ::testing::StartsWith("new version: "));
}

// Prefix-list entries: which commands each request sends.
TEST_F(RouterChanges, PrefixEntryOriginatesByFlagThenName) {
  // `flag_key` is the answer field to look at: "originated" when an entry is added,
  // "withdrew_route" when it is deleted.
  struct Case {
    std::string method, target;
    Json body;
    std::vector<std::string> commands;
    std::string flag_key;
    bool flag;
  };
  // With no flag the list name decides, by case: CORV and CORV6 bring a static route, "corv" does
  // not. A flag beats the name either way: false stops the route for CORV, true adds one for
  // CUST-X. In a query "1" means true and "yes" counts as false, so that delete leaves the route
  // alone. IPv6 routes go into rib inet6.0. Prefixes are sent as typed, without lowercasing,
  // shortening or adding /32. A window of 0 becomes 5.
  const std::vector<Case> cases{
      {"POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24"}},
       {"set policy-options prefix-list CORV 192.0.2.0/24", "set routing-options static route 192.0.2.0/24 discard"},
       "originated", true},
      {"POST", "prefix-entry", {{"list", "CORV6"}, {"prefix", "2001:DB8:0:0::/48"}, {"minutes", 0}},
       {"set policy-options prefix-list CORV6 2001:DB8:0:0::/48",
        "set routing-options rib inet6.0 static route 2001:DB8:0:0::/48 discard"},
       "originated", true},
      {"POST", "prefix-entry", {{"list", "corv"}, {"prefix", "192.0.2.0/24"}},
       {"set policy-options prefix-list corv 192.0.2.0/24"}, "originated", false},
      {"POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24"}, {"originate", false}},
       {"set policy-options prefix-list CORV 192.0.2.0/24"}, "originated", false},
      {"POST", "prefix-entry", {{"list", "CUST-X"}, {"prefix", "198.51.100.7"}, {"originate", true}},
       {"set policy-options prefix-list CUST-X 198.51.100.7", "set routing-options static route 198.51.100.7 discard"},
       "originated", true},
      {"DELETE", "prefix-entry?list=CORV&prefix=192.0.2.0/24&originate=yes", nullptr,
       {"delete policy-options prefix-list CORV 192.0.2.0/24"}, "withdrew_route", false},
      {"DELETE", "prefix-entry?list=CUST-X&prefix=192.0.2.0/24&originate=1", nullptr,
       {"delete policy-options prefix-list CUST-X 192.0.2.0/24", "delete routing-options static route 192.0.2.0/24"},
       "withdrew_route", true},
      {"DELETE", "prefix-entry?list=CORV6&prefix=2001:db8::/48", nullptr,
       {"delete policy-options prefix-list CORV6 2001:db8::/48", "delete routing-options rib inet6.0 static route 2001:db8::/48"},
       "withdrew_route", true},
  };
  for (const auto& c : cases) {
    // Clears the log so that sent_change can find only the texts of this request.
    fake.clear_log();
    auto a = call(c.method, c.target, c.body);
    ASSERT_EQ(a.status, 200) << c.target << " " << c.body.dump() << a.body.dump();
    EXPECT_EQ(a.body["status"], "applied");
    EXPECT_EQ(a.body["commands"], Json(c.commands)) << c.body.dump();
    EXPECT_EQ(a.body[c.flag_key], c.flag) << c.body.dump();
    // List entry and route travel in one candidate text, so they are committed, or rolled back,
    // together.
    EXPECT_TRUE(sent_change(c.commands, 5)) << c.target;
  }
}

// Without a flag, the router's BGP intent decides before the list's name.
TEST_F(RouterChanges, PrefixEntryFollowsTheIntentsAdvertise) {
  // The intent is the reverse of what the names alone would give: CORV is not advertised and
  // CUST-X is. A result that followed the name would therefore fail in both cases.
  auto put = daemon.call("PUT", "/api/routers/" + id + "/bgp-intent",
                         {{"local_asn", 65550},
                          {"prefix_lists", Json::array({{{"name", "CORV"}, {"family", "inet"}, {"advertise", false}},
                                                        {{"name", "CUST-X"}, {"family", "inet"}, {"advertise", true}}})}});
  ASSERT_EQ(put.status, 200) << put.body.dump();
  struct Case {
    std::string list;
    std::vector<std::string> commands;
  };
  // CORV gets no route here although it does in the test above, where no intent is stored; CUST-X
  // gets one without any flag.
  const std::vector<Case> cases{
      {"CORV", {"set policy-options prefix-list CORV 192.0.2.0/24"}},
      {"CUST-X", {"set policy-options prefix-list CUST-X 192.0.2.0/24",
                  "set routing-options static route 192.0.2.0/24 discard"}},
  };
  for (const auto& c : cases) {
    auto a = call("POST", "prefix-entry", {{"list", c.list}, {"prefix", "192.0.2.0/24"}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["commands"], Json(c.commands)) << c.list;
  }
}

TEST_F(RouterChanges, ViewsAnswerTheRouterState) {
  // CORV holds one prefix of each family, so the checks below show that its name is listed once
  // and that both entries come back.
  fake.load_configuration({"set system host-name mx-chg", "set policy-options prefix-list CORV 192.0.2.0/24",
                           "set policy-options prefix-list CORV 2001:db8::/32", "set policy-options prefix-list CUST 10.0.0.0/8"});
  // Leaving out the format means "set", which adds "| display set" to the command; the hierarchy
  // form sends the bare command. Without a section the answer carries an empty string.
  auto set_form = call("GET", "config?section=policy-options");
  ASSERT_EQ(set_form.status, 200) << set_form.body.dump();
  EXPECT_EQ(set_form.body["format"], "set");
  EXPECT_EQ(set_form.body["section"], "policy-options");
  EXPECT_TRUE(sent("show configuration policy-options | display set"));
  auto whole = call("GET", "config?format=hierarchy");
  EXPECT_EQ(whole.body["format"], "hierarchy");
  EXPECT_EQ(whole.body["section"], "");
  EXPECT_TRUE(sent("show configuration"));

  EXPECT_EQ(call("GET", "prefix-lists").body, Json({"CORV", "CUST"}));
  auto entries = call("GET", "prefix-lists/CORV");
  EXPECT_EQ(entries.body["entries"], Json({{{"prefix", "192.0.2.0/24"}}, {{"prefix", "2001:db8::/32"}}}));
  // A list the router does not have gives null entries rather than an empty array.
  EXPECT_TRUE(call("GET", "prefix-lists/NONE").body["entries"].is_null());
  EXPECT_TRUE(call("GET", "bgp-groups").body.is_null());

  fake.set_output("show chassis environment", {.out = "Temp OK\n"});
  // The two parts of this view are not equal: if the routing-engine command fails, its field is
  // empty and the answer is still 200.
  fake.set_output("show chassis routing-engine", {.out = "", .err = "error: not supported\n", .exit_status = 1});
  auto env = call("GET", "environment");
  ASSERT_EQ(env.status, 200) << env.body.dump();
  EXPECT_EQ(env.body["environment"], "Temp OK\n");
  EXPECT_EQ(env.body["routing_engine"], "");
  // When the environment command itself fails, there is nothing to show and the request answers
  // 502.
  fake.set_output("show chassis environment", {.out = "", .err = "error: busy\n", .exit_status = 1});
  EXPECT_EQ(call("GET", "environment").status, 502);

  EXPECT_EQ(call("GET", "alarms").body["alarms"], "No alarms currently active\n");
  auto lookup = call("GET", "route-lookup?prefix=192.0.2.0/24");
  EXPECT_EQ(lookup.body["prefix"], "192.0.2.0/24");
  EXPECT_TRUE(sent("show route 192.0.2.0/24"));
  // No output was set for these three, so just the shape is checked: an array, where bgp-groups
  // above gives null.
  EXPECT_TRUE(call("GET", "interfaces").body.is_array());
  EXPECT_TRUE(call("GET", "bgp").body.is_array());
  EXPECT_TRUE(call("GET", "routes").body.is_array());
}

TEST_F(RouterChanges, HealthWritesLastSeenAndHostnameWithoutSaving) {
  // The first contact pins the host key (a saved change); health after that saves nothing.
  ASSERT_EQ(call("GET", "alarms").status, 200);
  // Taken after the alarms request on purpose. Taken earlier, it would lack the pinned host key
  // and the comparison with the later state would fail.
  const std::string saved = daemon.state_text();
  const Json before = daemon.call("GET", "/api/routers/" + id).body;
  auto h = call("GET", "health");
  ASSERT_EQ(h.status, 200) << h.body.dump();
  EXPECT_EQ(h.body["reachable"], true);
  auto record = daemon.call("GET", "/api/routers/" + id).body;
  EXPECT_FALSE(record["hostname"].get<std::string>().empty()) << record.dump();
  // Health moves last_seen but not updated_at, so a poll does not look like an edit of the record.
  EXPECT_NE(record["last_seen"], before["last_seen"]);
  EXPECT_EQ(record["updated_at"], before["updated_at"]);
  // The record read through the API has changed while the saved text has not, so the new values
  // are held by the running daemon alone.
  EXPECT_EQ(daemon.state_text(), saved);

  // Unreachable: 200 with the error, the record untouched.
  auto gone = daemon.create_router({{"name", "mx-gone"}, {"host", loop.address(2)}, {"port", loop.port(0)}});
  const std::string gone_id = gone["id"];
  // The second router gets a key as well, so that a missing key cannot be what makes health fail.
  ASSERT_EQ(daemon.call("POST", "/api/routers/" + gone_id + "/keygen").status, 200);
  auto u = daemon.call("GET", "/api/routers/" + gone_id + "/health");
  // Being unreachable is a result of the health check, not a failure of the request, so callers
  // have to read "reachable" and not the status code.
  ASSERT_EQ(u.status, 200) << u.body.dump();
  EXPECT_EQ(u.body["reachable"], false);
  EXPECT_FALSE(u.body["error"].get<std::string>().empty());
  // Compared with the record as it was created: a failed check must not count as having seen the
  // router.
  EXPECT_EQ(daemon.call("GET", "/api/routers/" + gone_id).body["last_seen"], gone["last_seen"]);
}

}  // namespace
}  // namespace cvbgp::test
