// The backbone checker over a scripted SNMP answer: uptime texts, the up
// question's fallbacks, what first good and failed polls record and log,
// and, on an edge server, the filter rebuilds that a flip of three targets
// causes.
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

// A checker whose SNMP answers are set by the test; flips are collected.
class BackboneCheckerTest : public testing::Test {
 protected:
  BackboneCheckerTest()
      : checker(std::make_shared<BackboneChecker>(SNMPConfig{.host = "192.0.2.1", .port = 0, .community = "c"},
                                                  [this](const SNMPConfig& c) {
                                                    seen = c;
                                                    return answer;
                                                  })) {
    checker->set_on_change(
        [this](const BackboneTarget& t, bool up) -> std::function<void()> {
          return [this, t, up] { flips.push_back({t, up}); };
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
  std::vector<std::pair<BackboneTarget, bool>> flips;
  std::vector<std::function<void()>> spawned;
  std::shared_ptr<BackboneChecker> checker;
};

TEST_F(BackboneCheckerTest, UpQuestionFallsBackToTheLocalEntryThenFalse) {
  EXPECT_FALSE(checker->is_backbone_up("10.255.0.2")) << "no entry at all";
  checker->check_all();  // no targets: the local entry only
  EXPECT_TRUE(checker->is_backbone_up("10.255.0.9")) << "unknown address: the local state";
  checker->set_targets({{"b", "10.255.0.2", "65550:1:2"}});
  EXPECT_FALSE(checker->is_backbone_up("10.255.0.2")) << "a new target starts down";
  checker->check_all();
  EXPECT_TRUE(checker->is_backbone_up("10.255.0.2"));
}

TEST_F(BackboneCheckerTest, FirstGoodPollFlipsEveryTargetOnItsOwnTask) {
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

  // One task per flipped target, run apart from the poll.
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_TRUE(flips.empty());
  for (auto& job : spawned) job();
  ASSERT_EQ(flips.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(flips[i].first, three()[i]);
    EXPECT_TRUE(flips[i].second);
  }

  // The same answer again changes no state and starts nothing.
  checker->check_all();
  EXPECT_EQ(spawned.size(), 3u);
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

TEST_P(BackboneCheckerFailedPoll, CountsEveryEntryDownWithoutAFlip) {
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
  EXPECT_TRUE(spawned.empty());

  // Up, then down again: each target flips down on a task of its own.
  answer = SnmpReading{};
  checker->check_all();
  answer = std::unexpected(c.failure);
  checker->check_all();
  EXPECT_EQ(spawned.size(), 6u);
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
  EXPECT_FALSE(entry("").is_up) << "an empty backbone address is a target of its own";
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

// On an edge server: three targets flipping up cost at most two rebuilds of
// the fabric filter, one after another, ending in the backbone form.
class BackboneFlipRebuilds : public EdgeServerTest {};

TEST_F(BackboneFlipRebuilds, ThreeFlipsCollapseToAtMostTwoRebuilds) {
  EXPECT_TRUE(bgp->add_ibgp_neighbor(root, "10.0.0.1", "Central RR", "Central Route Reflector"));
  auto& edge = make_edge();
  FabricConfig config;
  config.accept_communities = {"65550:1:1", "65550:1:2", "65550:1:3", "65550:1:4"};
  config.next_hop_map = {{"65550:1:2", "10.255.0.2", "b"}, {"65550:1:3", "10.255.0.3", "c"},
                         {"65550:1:4", "10.255.0.4", "d"}};
  edge.receive_fabric_config(config);

  std::mutex mu;
  bool answer_up = true;
  auto checker = std::make_shared<BackboneChecker>(SNMPConfig{.host = "192.0.2.1"}, [&](const SNMPConfig&) -> GetResult {
    std::lock_guard lock(mu);
    if (answer_up) return SnmpReading{};
    return std::unexpected(SnmpFailure{false, "Timeout"});
  });
  checker->set_interval(std::chrono::hours(1));
  checker->set_targets({{"b", "10.255.0.2", "65550:1:2"}, {"c", "10.255.0.3", "65550:1:3"},
                        {"d", "10.255.0.4", "65550:1:4"}});
  auto resets = [&] {
    auto calls = fake->calls();
    return std::ranges::count(calls, std::string("soft_reset 10.0.0.1 in"));
  };
  auto statement_actions = [&](std::size_t i) {
    auto policy = fake->policy("fabric-import-filter");
    return policy && policy->statements.size() == 4 ? policy->statements[i].actions : speaker::Actions{};
  };

  // The first poll (at once) flips the three targets up.
  fake->clear_calls();
  edge.run_backbone_checker(checker);
  ASSERT_TRUE(test::eventually([&] { return logs.with_message("Backbone state changed").size() == 3; }));
  ASSERT_TRUE(test::eventually([&] { return resets() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // rebuilds still queued would show now
  EXPECT_LE(resets(), 2);

  // Down: every statement keeps the route's next hop at the fallback preference.
  {
    std::lock_guard lock(mu);
    answer_up = false;
  }
  fake->clear_calls();
  checker->check_all();
  ASSERT_TRUE(test::eventually([&] { return resets() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(resets(), 2);
  ASSERT_TRUE(test::eventually([&] { return statement_actions(2).local_pref == 80u; }));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(statement_actions(i).next_hop.has_value()) << i;
    EXPECT_EQ(statement_actions(i).local_pref, 80u) << i;
  }
  EXPECT_EQ(edge.backbone_checker(), checker);
}

}  // namespace
}  // namespace cvbgp::edge
