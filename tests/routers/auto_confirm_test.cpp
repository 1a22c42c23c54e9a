// The probe that keeps a pending commit confirmed, against the fake router
// on the case's own loopback address with its pauses and rollback window on
// a manual clock: how many attempts it takes, what it says when it gives up,
// that it never keeps a change past the rollback window, and that the change
// lock keeps another change out of its commit.
#include <algorithm>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "routers/guarded_change.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/router_services_fixture.hpp"

namespace cvbgp::routers {
namespace {

constexpr std::string_view kPlainCommit = "configure\ncommit\nexit";

AutoConfirmTiming fast_timing() {
  return {.attempts = 4,
          .pause = 20ms,
          .tcp_timeout = 500ms,
          .connect_timeout = 2s,
          .check_timeout = 1s,
          .commit_timeout = 2s,
          .window_minute = 1min,
          .margin = 15s};
}

class AutoConfirm : public test::RouterServicesTest {
 public:
  AutoConfirm() : RouterServicesTest(loop().address(1)) {}
  static test::CaseLoopback loop() { return test::CaseLoopback(test::LoopbackNet::kRoutersAutoConfirm); }
  void SetUp() override {
    RouterServicesTest::SetUp();
    if (HasFatalFailure()) return;
    changes().set_timing(fast_timing());
  }

  GuardedChanges& changes() { return on_clock; }

  // Waits for `running`, moving the clock on to each pause it waits in.
  template <class T>
  T drive(std::future<T>& running) {
    while (running.wait_for(5ms) != std::future_status::ready)
      if (auto next = clock.next_deadline()) clock.advance(*next - clock.now());
    return running.get();
  }
  template <class F>
  auto on_clock_thread(F f) {
    auto running = std::async(std::launch::async, std::move(f));
    return drive(running);
  }

  // A commit confirmed of `line`, probed when `probe`; `refused` key logins
  // after this request's own login.
  GuardedOutcome change(const std::string& line, int minutes, bool probe, int refused = 0) {
    GuardedOutcome out{.reply = {.output = "", .error = base::Error("not run")}};
    (void)access.with_router("rtr-1", [&](junos::MX204& client, const store::Router&) {
      if (refused > 0) fake.refuse_key_logins(refused);
      out = changes().apply("rtr-1", client, {line}, minutes, probe);
    });
    return out;
  }

  int plain_commits() {
    auto all = fake.commands();
    return static_cast<int>(std::count(all.begin(), all.end(), kPlainCommit));
  }

  // The probe of the change of `line` has sent its login check.
  bool checking_after(const std::string& line) {
    auto log = fake.commands();
    auto change = std::find(log.begin(), log.end(), "configure\n" + line + "\nexit\n");
    return std::find(change, log.end(), "show system uptime") != log.end();
  }

  test::ManualClock clock;
  GuardedChanges on_clock{access, clock};
};

TEST_F(AutoConfirm, KeepsTheChangeOnceTheKeyLoginWorks) {
  const auto started = clock.now();
  auto out = on_clock_thread([&] { return change("set system location building A", 5, true, 2); });
  EXPECT_EQ(clock.now() - started, 2 * fast_timing().pause);
  ASSERT_TRUE(out.reply.ok()) << out.reply.error->message();
  ASSERT_TRUE(out.kept);
  EXPECT_TRUE(out.kept->confirmed);
  EXPECT_FALSE(out.kept->error);
  EXPECT_EQ(out.kept->message, "router still reachable after 3 attempt(s) — commit confirmed and kept");
  EXPECT_EQ(plain_commits(), 1);
  EXPECT_FALSE(fake.confirm_pending());
}

TEST_F(AutoConfirm, GivesUpWithTheLastProbeError) {
  struct Case {
    std::string name;
    std::function<void(AutoConfirm&)> fault;
    std::string last_probe;  // part of the last probe error
  };
  const std::vector<Case> cases{
      {"nothing listens",
       [](AutoConfirm& t) { t.inventory.update("rtr-1", [](store::Router& r) { r.port = loop().port(0); }); },
       "tcp ping " + loop().address(1) + ":"},
      {"key refused every time", [](AutoConfirm& t) { t.fake.refuse_key_logins(100); }, ""},
      {"uptime check stalls", [](AutoConfirm& t) { t.fake.stall("show system uptime"); }, "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto port = fake.port();
    inventory.update("rtr-1", [&](store::Router& r) { r.port = port; });
    fake.refuse_key_logins(0);
    c.fault(*this);
    const auto started = std::chrono::steady_clock::now();
    const auto started_on_clock = clock.now();
    auto out = on_clock_thread([&] { return changes().auto_confirm_if_reachable("rtr-1"); });
    EXPECT_EQ(clock.now() - started_on_clock, 3 * fast_timing().pause);
    EXPECT_FALSE(out.confirmed);
    EXPECT_FALSE(out.error) << out.error->message();
    EXPECT_THAT(out.message, ::testing::StartsWith(
                                 "router did not become reachable within 80ms of the commit — letting it roll back "
                                 "(last probe: "));
    EXPECT_THAT(out.message, ::testing::HasSubstr(c.last_probe));
    EXPECT_EQ(plain_commits(), 0);
    // Four attempts, each bounded by its own time-out: well inside the default windows.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
}

TEST_F(AutoConfirm, UnknownRouterAndRefusedConfirmingCommitAreErrors) {
  auto none = on_clock_thread([&] { return changes().auto_confirm_if_reachable("rtr-none"); });
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), "router not found");

  auto out = change("set system location building B", 5, false);
  ASSERT_TRUE(out.reply.ok());
  fake.reject_commits("error: configuration database locked");
  auto refused = on_clock_thread([&] { return changes().auto_confirm_if_reachable("rtr-1"); });
  EXPECT_FALSE(refused.confirmed);
  ASSERT_TRUE(refused.error);
  EXPECT_THAT(refused.error->message(),
              ::testing::StartsWith("router reachable but confirming the commit failed: router rejected config: "));
  EXPECT_THAT(refused.output, ::testing::HasSubstr("database locked"));
}

TEST_F(AutoConfirm, NeverKeepsAChangePastItsRollbackWindow) {
  // A 1-minute window of 400 ms less a 200 ms margin, shorter than one
  // attempt may take; the router answers its login check only after 500 ms.
  auto t = fast_timing();
  t.window_minute = 400ms;
  t.margin = 200ms;
  t.check_timeout = 3s;
  changes().set_timing(t);
  fake.delay("show system uptime", 500ms);
  auto out = on_clock_thread([&] { return change("set system location building C", 1, true); });
  ASSERT_TRUE(out.reply.ok());
  ASSERT_TRUE(out.kept);
  EXPECT_FALSE(out.kept->confirmed);
  EXPECT_FALSE(out.kept->error);
  EXPECT_THAT(out.kept->message, ::testing::HasSubstr("letting it roll back"));
  EXPECT_EQ(plain_commits(), 0);
}

TEST_F(AutoConfirm, AWindowThatRunsOutDuringTheLoginCheckIsNotKept) {
  // The attempt fits the 45 s left of the window, but the window has run out
  // by the time the router answers the check.
  const std::string line = "set system location building F";
  auto t = fast_timing();
  t.check_timeout = 5s;
  changes().set_timing(t);
  fake.delay("show system uptime", 2s);
  auto probing = std::async(std::launch::async, [&] { return change(line, 1, true); });
  EXPECT_TRUE(test::eventually([&] { return checking_after(line); }));
  clock.advance(1min);
  auto out = drive(probing);
  ASSERT_TRUE(out.reply.ok()) << out.reply.error->message();
  ASSERT_TRUE(out.kept);
  EXPECT_FALSE(out.kept->confirmed);
  EXPECT_FALSE(out.kept->error);
  EXPECT_THAT(out.kept->message, ::testing::HasSubstr("letting it roll back"));
  EXPECT_EQ(plain_commits(), 0);
  EXPECT_TRUE(fake.confirm_pending());
}

// Each attempt may take its time-outs in full (here 2.7 s, though a silent
// router ends one at the connect time-out): the last one must start early
// enough to end before the margin, not merely start before it. With a 1 s
// pause, the attempts start at 0, 1 and 2 s; one at 3 s could end at 5.7 s,
// inside the margin that starts at 5 s.
TEST_F(AutoConfirm, NoAttemptRunsIntoTheMargin) {
  auto t = fast_timing();
  t.attempts = 100;
  t.pause = 1s;
  t.tcp_timeout = 300ms;
  t.connect_timeout = 400ms;
  t.check_timeout = 2s;
  t.window_minute = 6s;
  t.margin = 1s;
  changes().set_timing(t);
  fake.go_silent_after_next_commit_confirmed();
  const auto started = clock.now();
  auto out = on_clock_thread([&] { return change("set system location building E", 1, true); });
  const auto ended = clock.now();
  EXPECT_EQ(ended - started, 3 * t.pause);
  ASSERT_TRUE(out.reply.ok()) << out.reply.error->message();
  ASSERT_TRUE(out.kept);
  EXPECT_FALSE(out.kept->confirmed);
  EXPECT_THAT(out.kept->message, ::testing::HasSubstr("letting it roll back"));
  EXPECT_LE(ended - started, t.window_minute - t.margin);
  EXPECT_TRUE(fake.confirm_pending());
  EXPECT_EQ(plain_commits(), 0);
}

TEST_F(AutoConfirm, AChangeStartedDuringAProbeWaitsAndStaysPending) {
  // The probe's login check answers late, with the change lock held; one
  // attempt, so that a failing probe ends rather than waits on the clock.
  auto t = fast_timing();
  t.attempts = 1;
  changes().set_timing(t);
  fake.delay("show system uptime", 700ms);
  const std::string first = "set system location building D";
  const std::string second = "set system contact noc";
  auto probing = std::async(std::launch::async, [&] { return change(first, 5, true); });
  EXPECT_TRUE(test::eventually([&] { return checking_after(first); }));
  auto later = change(second, 5, false);
  auto kept = probing.get();
  ASSERT_TRUE(kept.kept && kept.kept->confirmed);
  ASSERT_TRUE(later.reply.ok());

  auto log = fake.commands();
  auto plain = std::find(log.begin(), log.end(), kPlainCommit);
  auto second_change = std::find(log.begin(), log.end(), "configure\n" + second + "\nexit\n");
  ASSERT_NE(plain, log.end());
  ASSERT_NE(second_change, log.end());
  EXPECT_LT(plain, second_change) << "the probe's commit kept the other request's lines";
  EXPECT_TRUE(fake.confirm_pending());
}

}  // namespace
}  // namespace cvbgp::routers
