// The probe that keeps a pending commit confirmed, on millisecond timing
// against the fake router on the case's own loopback address: how many attempts it takes, what
// it says when it gives up, that it never keeps a change past the rollback
// window, and that the change lock keeps another change out of its commit.
#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "routers/guarded_change.hpp"
#include "support/loopback.hpp"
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

  GuardedChanges& changes() { return guarded; }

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

};

TEST_F(AutoConfirm, KeepsTheChangeOnceTheKeyLoginWorks) {
  auto out = change("set system location building A", 5, true, 2);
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
    auto out = changes().auto_confirm_if_reachable("rtr-1");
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
  auto none = changes().auto_confirm_if_reachable("rtr-none");
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error->message(), "router not found");

  auto out = change("set system location building B", 5, false);
  ASSERT_TRUE(out.reply.ok());
  fake.reject_commits("error: configuration database locked");
  auto refused = changes().auto_confirm_if_reachable("rtr-1");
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
  auto out = change("set system location building C", 1, true);
  ASSERT_TRUE(out.reply.ok());
  ASSERT_TRUE(out.kept);
  EXPECT_FALSE(out.kept->confirmed);
  EXPECT_FALSE(out.kept->error);
  EXPECT_THAT(out.kept->message, ::testing::HasSubstr("letting it roll back"));
  EXPECT_EQ(plain_commits(), 0);
}

// Each attempt may take its time-outs in full (here 2.7 s, though a silent
// router ends one at the connect time-out): the last one must start early
// enough to end before the margin, not merely start before it. An attempt
// started anywhere in the last 2.7 s before the margin would end inside it.
TEST_F(AutoConfirm, NoAttemptRunsIntoTheMargin) {
  auto t = fast_timing();
  t.attempts = 100;
  t.tcp_timeout = 300ms;
  t.connect_timeout = 400ms;
  t.check_timeout = 2s;
  t.window_minute = 6s;
  t.margin = 1s;
  changes().set_timing(t);
  fake.go_silent_after_next_commit_confirmed();
  const auto started = std::chrono::steady_clock::now();
  auto out = change("set system location building E", 1, true);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(out.reply.ok()) << out.reply.error->message();
  ASSERT_TRUE(out.kept);
  EXPECT_FALSE(out.kept->confirmed);
  EXPECT_THAT(out.kept->message, ::testing::HasSubstr("letting it roll back"));
  EXPECT_LE(ended - started, t.window_minute - t.margin);
  EXPECT_TRUE(fake.confirm_pending());
  EXPECT_EQ(plain_commits(), 0);
}

TEST_F(AutoConfirm, AChangeStartedDuringAProbeWaitsAndStaysPending) {
  // The probe's login check answers late, with the change lock held.
  fake.delay("show system uptime", 700ms);
  const std::string first = "set system location building D";
  const std::string second = "set system contact noc";
  auto probing = std::async(std::launch::async, [&] { return change(first, 5, true); });
  std::this_thread::sleep_for(250ms);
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
