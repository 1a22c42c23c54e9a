// Logout against the running central: the old cookie is refused by the API
// and the pages, the event stream it opened is closed, another session of
// the same account goes on, and a restart does not bring the session back.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/signed_in_central.hpp"
#include "support/standin_sign_in.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

int status_with(std::uint16_t port, const std::string& target, const std::string& cookie,
                std::string* location = nullptr) {
  auto r = http_request(port, "GET", target, {{"Cookie", cookie}});
  if (!r) return 0;
  if (location) *location = r->header("location");
  return r->status;
}

// Another sign-in of the same account. Two sign-ins in one second make the
// same token, so it waits for one of its own.
std::optional<std::string> second_session(std::uint16_t port, const std::string& first) {
  std::string cookie;
  bool got = eventually(
      [&] {
        auto s = sign_in_with_standin(port);
        if (!s) return false;
        cookie = "bgp_session=" + *s;
        return cookie != first;
      },
      kLineWait);
  if (!got) return std::nullopt;
  return cookie;
}

TEST(LogoutOnTheDaemon, EndsThatSessionAndItsEventStreamAcrossARestart) {
  TempDir dir;
  SignedInCentral central;
  const CentralOptions options{.router_id = "192.0.2.58"};
  central.start(dir, options);
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t port = central.admin_port();
  const std::string first = central.cookie();
  auto second = second_session(port, first);
  ASSERT_TRUE(second) << central.err();

  WsTestClient ended(port, {{"Cookie", first}}, 60s);
  WsTestClient kept(port, {{"Cookie", *second}}, 60s);
  ASSERT_TRUE(ended.open()) << ended.handshake_error();
  ASSERT_TRUE(kept.open()) << kept.handshake_error();

  auto out = http_request(port, "GET", "/auth/logout", {{"Cookie", first}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(out->header("location"), "/login");

  EXPECT_EQ(status_with(port, "/api/status", first), 401);
  std::string location;
  EXPECT_EQ(status_with(port, "/", first, &location), 302);
  EXPECT_EQ(location, "/login");
  EXPECT_EQ(WsTestClient(port, {{"Cookie", first}}).status(), 401) << "no new stream with the old cookie";

  // What was on its way may still arrive; then the stream ends, well before
  // the next ping would have shown it dead.
  std::string why;
  for (int i = 0; i < 20; ++i) {
    auto m = ended.next(30s);
    if (!m) {
      why = m.error().message();
      break;
    }
  }
  EXPECT_NE(why, "") << "the stream of the ended session stayed open";
  EXPECT_EQ(why.find("no message within"), std::string::npos) << why;

  EXPECT_TRUE(kept.wait_for("peers.status", [](const base::Json&) { return true; }, 30s))
      << "the other session's stream goes on";
  EXPECT_EQ(status_with(port, "/api/status", *second), 200);
  EXPECT_EQ(status_with(port, "/", *second), 200);
  kept.close();

  central.stop();
  central.start(dir, options);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(status_with(central.admin_port(), "/api/status", first), 401) << "the ended session after a restart";
  EXPECT_EQ(status_with(central.admin_port(), "/api/status", *second), 200);
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test
