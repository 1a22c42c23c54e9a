// The backbone checker over a scripted SNMP answer: uptime texts, the up
// question's fallbacks, what first good and failed polls record, log and
// report, and, on an edge server with a manual clock, when a result rebuilds
// the fabric filter.
#include "edge/backbone_checker.hpp"

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "edge_server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::edge {
namespace {

using GetResult = std::expected<SnmpReading, SnmpFailure>;

struct UptimeCase {
  std::uint32_t ticks;
  const char* text;
};

class FormatUptime : public testing::TestWithParam<UptimeCase> {};

TEST_P(FormatUptime, Text) { EXPECT_EQ(format_uptime(GetParam().ticks), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Ticks, FormatUptime,
                         testing::Values(UptimeCase{59 * 100, "0m"}, UptimeCase{90 * 60 * 100, "1h 30m"},
                                         UptimeCase{25 * 3600 * 100, "1d 1h 0m"}, UptimeCase{8640000, "1d 0h 0m"},
                                         UptimeCase{0, "0m"}));

// A checker whose SNMP answers are set by the test; the reported results are
// collected by the jobs the checker spawns.
class BackboneCheckerTest : public testing::Test {
 protected:
  BackboneCheckerTest()
      : checker(std::make_shared<BackboneChecker>(SNMPConfig{.host = "192.0.2.1", .port = 0, .community = "c"},
                                                  [this](const SNMPConfig& c) {
                                                    seen = c;
                                                    return answer;
                                                  })) {
    checker->set_on_result(
        [this](const BackboneTarget& t, bool up) -> std::function<void()> {
          return [this, t, up] { results.push_back({t, up}); };
        },
        [this](std::function<void()> job) { spawned.push_back(std::move(job)); });
  }

  static std::vector<BackboneTarget> three() {
    return {{"b", "10.255.0.2", "65550:1:2"}, {"c", "10.255.0.3", "65550:1:3"}, {"d", "10.255.0.4", "65550:1:4"}};
  }
  BackboneStatus entry(const std::string& ip) const {
    for (const auto& s : checker->health())
      if (s.backbone_ip == ip && (ip != "192.0.2.1" || s.edge_name == "Local MX204")) return s;
    ADD_FAILURE() << "no entry " << ip;
    return {};
  }
  BackboneStatus local() const { return entry("192.0.2.1"); }

  test::LogCapture logs;
  GetResult answer = SnmpReading{.uptime_ticks = 9000000, .sys_name = "mx204-ams1"};
  SNMPConfig seen;
  std::vector<std::pair<BackboneTarget, bool>> results;
  std::vector<std::function<void()>> spawned;
  std::shared_ptr<BackboneChecker> checker;
};

TEST_F(BackboneCheckerTest, UpQuestionFallsBackToTheLocalEntryThenFalse) {
  EXPECT_FALSE(checker->is_backbone_up("10.255.0.2")) << "no entry at all";
  checker->set_targets({{"b", "10.255.0.2", "65550:1:2"}});
  EXPECT_FALSE(checker->is_backbone_up("10.255.0.2")) << "before the first poll a target is down";
  checker->check_all();
  EXPECT_TRUE(checker->is_backbone_up("10.255.0.2"));
  EXPECT_TRUE(checker->is_backbone_up("10.255.0.9")) << "unknown address: the local state";
}

// Targets carry the local router's answer, so one added between polls joins
// in the router's current state, whichever it is, without a flip.
TEST_F(BackboneCheckerTest, ANewTargetJoinsInTheLocalRoutersState) {
  for (bool up : {true, false}) {
    SCOPED_TRACE(up ? "router up" : "router down");
    if (up)
      answer = SnmpReading{};
    else
      answer = std::unexpected(SnmpFailure{false, "Timeout"});
    checker->set_targets({three()[0]});
    checker->check_all();
    const std::size_t changes = logs.with_message("Backbone state changed").size();
    const auto added = up ? three()[1] : three()[2];
    checker->set_targets({three()[0], added});
    EXPECT_EQ(checker->is_backbone_up(added.backbone_ip), up);
    EXPECT_EQ(entry(added.backbone_ip).check_count, 0) << "joined, not polled";
    checker->check_all();
    EXPECT_EQ(entry(added.backbone_ip).is_up, up);
    EXPECT_EQ(logs.with_message("Backbone state changed").size(), changes) << "the new target does not flip";
  }
}

TEST_F(BackboneCheckerTest, FirstGoodPollFlipsEveryTargetAndReportsEachOnItsOwnTask) {
  checker->set_targets(three());
  checker->check_all();

  EXPECT_EQ(seen.port, 161) << "port 0 polls 161";
  auto l = local();
  EXPECT_TRUE(l.is_up);
  EXPECT_EQ(l.sys_name, "mx204-ams1");
  EXPECT_EQ(l.uptime, "1d 1h 0m");
  EXPECT_EQ(l.check_count, 1);
  EXPECT_EQ(l.fail_count, 0);
  EXPECT_FALSE(base::is_zero(l.last_change));
  for (const auto& t : three()) {
    auto e = entry(t.backbone_ip);
    EXPECT_TRUE(e.is_up) << t.backbone_ip;
    EXPECT_EQ(e.edge_name, t.edge_name);
    EXPECT_EQ(e.community, t.community);
    EXPECT_EQ(e.check_count, 1);
    EXPECT_EQ(e.method, "snmp");
    EXPECT_EQ(e.sys_name, "") << "only the local entry names the router";
  }
  auto local_lines = logs.with_message("Local MX204 state changed");
  ASSERT_EQ(local_lines.size(), 1u);
  EXPECT_EQ(local_lines[0].value("state", ""), "UP");
  EXPECT_EQ(local_lines[0].value("sysName", ""), "mx204-ams1");
  EXPECT_EQ(logs.with_message("Backbone state changed").size(), 3u);

  // One task per target result, run apart from the poll.
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_TRUE(results.empty());
  for (auto& job : spawned) job();
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].first, three()[i]);
    EXPECT_TRUE(results[i].second);
  }

  // The same answer again flips nothing but is reported all the same: the
  // receiver decides whether it is news to it.
  checker->check_all();
  EXPECT_EQ(spawned.size(), 6u);
  EXPECT_EQ(entry("10.255.0.3").check_count, 2);
  EXPECT_EQ(logs.with_message("Backbone state changed").size(), 3u);
}

struct FailedPollCase {
  const char* name;
  SnmpFailure failure;
  const char* local_error;
  const char* target_error;
  bool connection_line;
};

class BackboneCheckerFailedPoll : public BackboneCheckerTest, public testing::WithParamInterface<FailedPollCase> {};

TEST_P(BackboneCheckerFailedPoll, CountsEveryEntryDownWithoutAFlipAndReportsIt) {
  const auto& c = GetParam();
  answer = std::unexpected(c.failure);
  checker->set_targets(three());
  checker->check_all();

  auto l = local();
  EXPECT_FALSE(l.is_up);
  EXPECT_EQ(l.error, c.local_error);
  EXPECT_EQ(l.check_count, 1);
  EXPECT_EQ(l.fail_count, 1);
  EXPECT_TRUE(base::is_zero(l.last_change));
  for (const auto& t : three()) {
    auto e = entry(t.backbone_ip);
    EXPECT_EQ(e.error, c.target_error);
    EXPECT_EQ(e.check_count, 1);
    EXPECT_EQ(e.fail_count, 1);
  }
  EXPECT_TRUE(logs.with_message("Local MX204 state changed").empty());
  EXPECT_TRUE(logs.with_message("Backbone state changed").empty());
  EXPECT_EQ(logs.with_message("Backbone check: SNMP connection failed").size(), c.connection_line ? 1u : 0u);
  ASSERT_EQ(spawned.size(), 3u) << "down without a flip is reported too";
  for (auto& job : spawned) job();
  for (const auto& [target, up] : results) EXPECT_FALSE(up) << target.backbone_ip;

  // Up, then down again: each target flips, and each result is reported.
  answer = SnmpReading{};
  checker->check_all();
  answer = std::unexpected(c.failure);
  checker->check_all();
  EXPECT_EQ(spawned.size(), 9u);
  EXPECT_EQ(logs.with_message("Backbone state changed").size(), 6u);
  EXPECT_EQ(local().fail_count, 2);
  EXPECT_EQ(local().sys_name, "") << "a down result clears the name";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BackboneCheckerFailedPoll,
    testing::Values(FailedPollCase{"Open", {true, "bad peer"}, "SNMP connection failed: bad peer", "bad peer", true},
                    FailedPollCase{"Get", {false, "Timeout"}, "SNMP GET failed: Timeout", "MX204 unreachable: Timeout",
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackboneCheckerTest, TargetsKeepTheirStateAndRemovedOnesStay) {
  checker->set_targets(three());
  checker->check_all();
  checker->set_targets({three()[0], {"e", "", "65550:1:5"}});
  EXPECT_TRUE(entry("10.255.0.2").is_up) << "an existing entry keeps its state";
  EXPECT_EQ(entry("").check_count, 0) << "an empty backbone address is a target of its own";
  checker->check_all();
  EXPECT_EQ(entry("10.255.0.2").check_count, 2);
  EXPECT_EQ(entry("10.255.0.4").check_count, 1) << "no longer listed: kept, not updated";
}

TEST(BackboneStatusJson, LeavesOutEmptyErrorNameAndUptime) {
  BackboneStatus s{.backbone_ip = "10.255.0.2", .edge_name = "b", .community = "65550:1:2"};
  base::Json j = s;
  EXPECT_EQ(j, base::Json::parse(R"({"backbone_ip":"10.255.0.2","edge_name":"b","community":"65550:1:2",
    "is_up":false,"last_check":"0001-01-01T00:00:00Z","last_change":"0001-01-01T00:00:00Z",
    "check_count":0,"fail_count":0,"method":"snmp"})"));
  s.error = "x";
  s.sys_name = "mx";
  s.uptime = "0m";
  j = s;
  EXPECT_EQ(j.value("error", ""), "x");
  EXPECT_EQ(j.value("sys_name", ""), "mx");
  EXPECT_EQ(j.value("uptime", ""), "0m");
}

// An edge server in fabric with three edges b, c, d that have backbone
// addresses; its checkers poll a router whose answer the test sets, on the
// test's manual clock.
class BackboneFilter : public EdgeServerTest {
 protected:
  BackboneFilter() {
    EXPECT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.1", "Central RR", "Central Route Reflector"));
    config.accept_communities = {"65550:1:1", "65550:1:2", "65550:1:3", "65550:1:4"};
    config.next_hop_map = {{"65550:1:2", "10.255.0.2", "b"}, {"65550:1:3", "10.255.0.3", "c"},
                           {"65550:1:4", "10.255.0.4", "d"}};
  }

  Server& edge_on_clock() {
    auto& edge = make_edge();
    edge.set_clock(clock);
    return edge;
  }
  void router_answers(bool up) {
    std::lock_guard lock(mu);
    router_up = up;
  }
  std::shared_ptr<BackboneChecker> new_checker(const FabricConfig& fabric) {
    auto c = std::make_shared<BackboneChecker>(SNMPConfig{.host = "192.0.2.1"}, [this](const SNMPConfig&) -> GetResult {
      std::lock_guard lock(mu);
      if (router_up) return SnmpReading{};
      return std::unexpected(SnmpFailure{false, "Timeout"});
    });
    std::vector<BackboneTarget> targets;
    for (const auto& e : fabric.next_hop_map) targets.push_back({e.edge_name, e.backbone_ip, e.community});
    c->set_targets(std::move(targets));
    return c;
  }
  static std::int64_t polls(const BackboneChecker& c) {
    for (const auto& s : c.health())
      if (s.edge_name == "Local MX204") return s.check_count;
    return 0;
  }
  // The checker's next tick on the manual clock, until it has polled again.
  bool next_poll(const BackboneChecker& c) {
    const auto before = polls(c);
    for (int tick = 0; tick < 5; ++tick) {
      if (!test::eventually([&] { return clock.next_deadline().has_value(); })) return false;
      clock.advance(c.interval());
      // A tick that finds the last poll still winding up is skipped.
      if (test::eventually([&] { return polls(c) > before; }, std::chrono::seconds(2))) return true;
    }
    return false;
  }
  std::size_t resets() const {
    return static_cast<std::size_t>(std::ranges::count(fake->calls(), std::string("soft_reset 10.0.0.1 in")));
  }
  // The next-hop statements of the filter, each as (next hop or "", local preference).
  std::vector<std::pair<std::string, std::uint32_t>> next_hop_statements() const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    auto policy = fake->policy("fabric-import-filter");
    if (!policy) return out;
    for (const auto& st : policy->statements)
      if (st.name.starts_with("fabric-import-filter-nh-"))
        out.emplace_back(st.actions.next_hop.value_or(""), st.actions.local_pref.value_or(0));
    return out;
  }
  bool steers(std::size_t n, bool backbone) const {
    auto got = next_hop_statements();
    if (got.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::pair<std::string, std::uint32_t> want{backbone ? config.next_hop_map[i].backbone_ip : "",
                                                       backbone ? 200u : 80u};
      if (got[i] != want) return false;
    }
    return true;
  }

  FabricConfig config;
  std::mutex mu;
  bool router_up = true;
};

// The filter built before the checker took every backbone as up; polls that
// fail from the first flip nothing, yet the filter follows them at once.
TEST_F(BackboneFilter, PollsThatFailFromTheStartSteerToTheFallback) {
  auto& edge = edge_on_clock();
  edge.receive_fabric_config(config);
  ASSERT_TRUE(steers(3, true));
  router_answers(false);
  auto checker = new_checker(config);
  fake->clear_calls();
  edge.run_backbone_checker(checker);  // the first poll at once

  ASSERT_TRUE(test::eventually([&] { return steers(3, false) && resets() >= 1; }))
      << testing::PrintToString(next_hop_statements());
  EXPECT_EQ(resets(), 1u) << "the three results ask for one rebuild";
  EXPECT_TRUE(logs.with_message("Backbone state changed").empty()) << "nothing flipped";

  // The same failure again: the filter already shows it.
  ASSERT_TRUE(next_poll(*checker));
  for (const auto& e : config.next_hop_map) EXPECT_FALSE(edge.filter_built_differs(e.backbone_ip, false));
  EXPECT_EQ(resets(), 1u);

  // The router answers: back over the backbone.
  router_answers(true);
  ASSERT_TRUE(next_poll(*checker));
  EXPECT_TRUE(test::eventually([&] { return steers(3, true); })) << testing::PrintToString(next_hop_statements());
}

// New SNMP settings: the new checker starts from nothing, and its failing
// polls replace what the previous checker's states built.
TEST_F(BackboneFilter, AReplacementCheckerThatFailsSteersToTheFallback) {
  auto& edge = edge_on_clock();
  edge.receive_fabric_config(config);
  auto first = new_checker(config);
  edge.run_backbone_checker(first);
  ASSERT_TRUE(test::eventually([&] { return polls(*first) == 1; }));
  ASSERT_TRUE(steers(3, true));

  router_answers(false);
  auto second = new_checker(config);
  edge.run_backbone_checker(second);
  EXPECT_TRUE(test::eventually([&] { return steers(3, false); })) << testing::PrintToString(next_hop_statements());
  EXPECT_EQ(edge.backbone_checker(), second);
}

// A configuration that adds a target while the checker runs builds it in the
// local router's state, whichever it is, without waiting for the next poll.
class BackboneFilterNewTarget : public BackboneFilter, public testing::WithParamInterface<bool> {};

TEST_P(BackboneFilterNewTarget, IsBuiltInTheLocalRoutersState) {
  const bool up = GetParam();
  auto& edge = edge_on_clock();
  router_answers(up);
  FabricConfig one = config;
  one.next_hop_map.resize(1);
  edge.receive_fabric_config(one);
  auto checker = new_checker(one);
  edge.run_backbone_checker(checker);
  ASSERT_TRUE(test::eventually([&] { return polls(*checker) == 1 && steers(1, up); }));
  const char* down_line = "Fabric import: backbone DOWN, keeping original next-hop (internet fallback, below transit)";
  const auto down_lines = logs.with_message(down_line).size();

  edge.receive_fabric_config(config);  // rebuilds before it returns
  EXPECT_TRUE(steers(3, up)) << testing::PrintToString(next_hop_statements());
  EXPECT_EQ(logs.with_message(down_line).size(), down_lines + (up ? 0u : 3u));
  for (const auto& s : checker->health()) EXPECT_EQ(s.is_up, up) << s.backbone_ip;
}

INSTANTIATE_TEST_SUITE_P(Router, BackboneFilterNewTarget, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Up" : "Down"); });

}  // namespace
}  // namespace cvbgp::edge
