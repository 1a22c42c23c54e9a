// The router session below the routes: why a session never reached its
// work, the Result form for callers without HTTP, a pin learned and saved
// once on first contact, and the shared-list push over a session of its own.
#include "routers/router_access.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "routers/guarded_change.hpp"
#include "support/router_services_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::routers {
namespace {

// Each case runs against the fake router on a loopback address of this suite's own, so it doesn't
// share an endpoint with the other router tests.
class RouterAccessSession : public test::RouterServicesTest {
 public:
  RouterAccessSession() : RouterServicesTest(test::CaseLoopback(test::LoopbackNet::kRoutersRouterAccess).address(1)) {}

  // Runs one command in a session and returns the name from the record that was handed to the
  // work. A command that fails still comes back as a value, "failed"; a SessionError means that
  // the work never ran.
  std::expected<std::string, SessionError> hostname() const {
    return access.with_router("rtr-1", [](junos::MX204& client, const store::Router& r) {
      auto reply = client.run_command("show version");
      return reply.ok() ? r.name : std::string("failed");
    });
  }
};

TEST_F(RouterAccessSession, SaysWhyTheSessionNeverReachedItsWork) {
  struct Case {
    std::string name;
    std::function<void(RouterAccessSession&)> fault;
    SessionFailure kind;
    std::string error;  // part of the message
  };
  const std::vector<Case> cases{
      {"unknown router", [](RouterAccessSession&) {}, SessionFailure::no_client, "router not found"},
      {"no key",
       [](RouterAccessSession& t) { t.inventory.update("rtr-1", [](store::Router& r) { r.key_path.clear(); }); },
       SessionFailure::no_client, "router has no SSH key — generate a key first"},
      {"other host key",
       [](RouterAccessSession& t) {
         // Forty-three characters is the length of an unpadded base64 SHA-256 digest, so this pin
         // is well formed and the session fails on the mismatch with the key the router presents.
         t.inventory.update("rtr-1", [](store::Router& r) { r.host_key_fp = "SHA256:" + std::string(43, 'A'); });
       },
       SessionFailure::connect, "SHA256:" + std::string(43, 'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one stored record, so each starts by undoing the fault before it. Without
    // this the key path cleared by "no key" would still be empty in "other host key", which would
    // then stop before it connects.
    inventory.update("rtr-1", [&](store::Router& r) {
      r.key_path = key.private_key_path;
      r.host_key_fp.clear();
    });
    c.fault(*this);
    // The first case sets no fault on the record; it fails because it asks for an id that the
    // inventory doesn't hold.
    const std::string id = c.name == "unknown router" ? "rtr-none" : "rtr-1";
    bool ran = false;
    auto done = access.with_router(id, [&](junos::MX204&, const store::Router&) { ran = true; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_THAT(done.error().error.message(), ::testing::HasSubstr(c.error));
    EXPECT_FALSE(ran) << "the work ran without a session";

    // The Result form fails with the same reason.
    auto result = access.session(id, [&](junos::MX204&, const store::Router&) -> base::Result<int> { return 1; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), done.error().error);
  }
  // Checked once for all the cases: even the one that connects stops at the host key, before a
  // login is tried, and no failed session saves anything.
  EXPECT_EQ(fake.auth_attempts(), 0);
  EXPECT_EQ(saves, 0);
}

TEST_F(RouterAccessSession, PinsAndSavesOnFirstContactOnly) {
  auto first = hostname();
  ASSERT_TRUE(first) << first.error().error.message();
  EXPECT_EQ(*first, "mx");
  EXPECT_EQ(inventory.get("rtr-1")->host_key_fp, fake.host_key_fingerprint());
  EXPECT_EQ(saves, 1);

  // The second session finds the pin already stored and matching, so it has nothing to save and
  // the count stays at 1.
  auto again = hostname();
  ASSERT_TRUE(again);
  EXPECT_EQ(saves, 1);

  // The work's own failure passes through the Result form as it is.
  auto failed = access.session(
      "rtr-1", [](junos::MX204&, const store::Router&) -> base::Result<void> { return base::fail("the work failed"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the work failed");
}

TEST_F(RouterAccessSession, SharedListPushSaysWhatBecameOfTheChange) {
  // The two fields left out, window_minute and margin, keep their default values.
  guarded.set_timing({.attempts = 2,
                      .pause = 20ms,
                      .tcp_timeout = 500ms,
                      .connect_timeout = 2s,
                      .check_timeout = 1s,
                      .commit_timeout = 2s});
  EXPECT_EQ(
      guarded.shared_list_push("rtr-none", {"set policy-options prefix-list CORV 192.0.2.0/24"}, 5).error().message(),
      "router not found");

  ASSERT_TRUE(guarded.shared_list_push("rtr-1", {"set policy-options prefix-list CORV 192.0.2.0/24"}, 5));
  // Success means more than an accepted commit: the change is already confirmed, so the router
  // won't roll it back when the 5 minutes end.
  EXPECT_FALSE(fake.confirm_pending());

  fake.reject_commits("error: configuration database locked");
  auto refused = guarded.shared_list_push("rtr-1", {"set policy-options prefix-list CORV 198.51.100.0/24"}, 5);
  ASSERT_FALSE(refused);
  // The refused push hands back just an error, so the router's own output has to travel inside the
  // message.
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("(output: "));
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("database locked"));
}

}  // namespace
}  // namespace cvbgp::routers
