/*
 * Sends real HTTP requests to a test server and checks who gets through the API guard and the page
 * guard, and as whom. A caller comes with a session cookie or an admin key; the key is compared
 * with the shared secret or put to a stubbed introspection endpoint. The whoami route echoes the
 * admitted identity, so a body check shows which path let the caller in. The origin comparison
 * behind the cross-origin refusals is also tested directly, as a table.
 */
#include "api/auth/guard_access.hpp"

#include <gtest/gtest.h>

#include "api/auth/guard_origin.hpp"
#include "api/auth/session_token.hpp"
#include "auth_fixture.hpp"
#include "http/url.hpp"

namespace cvbgp::api {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The name in this answer becomes the username that whoami reports for the introspected key.
constexpr const char* kValidAnswer = R"({"success":true,"data":{"valid":true,"name":"ci-robot"}})";

// Each test gets a new server, stub and signed-in cookie, so cached key answers and request counts
// don't leak from one test to the next.
class ApiGuardTest : public ::testing::Test {
 protected:
  // The stub is set up before any request carries a key. It knows a single good key, compared with
  // its prefix still on, and answers 403 to the rest.
  ApiGuardTest() {
    s.introspection().on("GET", "/bgp/admin-key/introspect", [](const test::HttpStub::Received& r) {
      if (r.header("X-BGP-Secret") == "cvadm_robot") return test::HttpStub::Answer{.body = kValidAnswer};
      return test::HttpStub::Answer{.status = 403, .body = "{}"};
    });
    cookie = "bgp_session=" + *s.sign_in().first;
  }
  // Counts the questions that reached the stub, which is how a cached answer is told apart from a
  // new one.
  std::size_t asked() { return s.introspection().count("GET", "/bgp/admin-key/introspect"); }

  testing::AuthServer s;
  std::string cookie;
};

TEST_F(ApiGuardTest, Matrix) {
  // Two rules run through the rows. A key header settles the outcome alone: a bad key gives 401
  // even with a valid cookie along. The origin check concerns cookie callers that change
  // something: POST, PUT and DELETE from a foreign origin get 403, while a GET, or a POST with an
  // admin key, passes from the same origin.
  struct Case {
    std::string name;
    std::string method;
    Headers headers;
    int status;
    std::string body;  // exact body, or the whoami of the admitted caller
  } cases[] = {
      {"no credentials", "GET", {}, 401, R"({"error":"authorization required"})"},
      {"session", "GET", {{"Cookie", cookie}}, 200,
       R"({"id":"cv_4242","username":"local-operator","role":"admin"})"},
      {"garbage session", "GET", {{"Cookie", "bgp_session=x.y"}}, 401, R"({"error":"authorization required"})"},
      {"key without the prefix, valid cookie along", "GET", {{"X-CV-Admin-Key", "robot"}, {"Cookie", cookie}}, 401,
       R"({"error":"invalid admin API key"})"},
      {"refused key, valid cookie along", "GET", {{"X-CV-Admin-Key", "cvadm_bad"}, {"Cookie", cookie}}, 401,
       R"({"error":"invalid admin API key"})"},
      {"shared secret with the prefix", "GET", {{"X-CV-Admin-Key", "cvadm_local-secret"}}, 200,
       R"({"id":"machine","username":"control-plane-secret","role":"machine"})"},
      {"introspected key", "GET", {{"X-CV-Admin-Key", "cvadm_robot"}}, 200,
       R"({"id":"machine","username":"ci-robot","role":"machine"})"},
      {"cross-origin cookie POST", "POST", {{"Cookie", cookie}, {"Origin", "https://evil.example"}}, 403,
       R"({"error":"cross-origin request refused"})"},
      {"cross-origin cookie DELETE", "DELETE", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, 403,
       R"({"error":"cross-origin request refused"})"},
      {"opaque origin cookie PUT", "PUT", {{"Cookie", cookie}, {"Origin", "null"}}, 403,
       R"({"error":"cross-origin request refused"})"},
      {"same-origin cookie POST", "POST", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1"}}, 200,
       R"({"id":"cv_4242","username":"local-operator","role":"admin"})"},
      {"cookie POST without Origin", "POST", {{"Cookie", cookie}}, 200,
       R"({"id":"cv_4242","username":"local-operator","role":"admin"})"},
      {"cross-origin cookie GET reads only", "GET", {{"Cookie", cookie}, {"Origin", "https://evil.example"}}, 200,
       R"({"id":"cv_4242","username":"local-operator","role":"admin"})"},
      {"admin key POST from anywhere", "POST", {{"X-CV-Admin-Key", "cvadm_robot"}, {"Origin", "https://evil.example"}},
       200, R"({"id":"machine","username":"ci-robot","role":"machine"})"},
  };
  // The case name goes into each failure message, since all rows share these two checks.
  for (const auto& c : cases) {
    auto r = testing::fetch(s.port(), c.method, "/api/whoami", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

// Six requests with two different keys must lead to two questions. The refusal is cached like the
// acceptance, so repeating a bad key doesn't reach the control plane again.
TEST_F(ApiGuardTest, IntrospectionOncePerKeyPerTtl) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_robot"}}).status, 200);
    EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_bad"}}).status, 401);
  }
  EXPECT_EQ(asked(), 2u);
  // Neither the prefix-less key nor the shared secret goes out.
  testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "robot"}});
  // The shared secret is recognised locally, so the count stays at two.
  testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_local-secret"}});
  EXPECT_EQ(asked(), 2u);
}

// An introspection that gives no usable answer refuses the key. The shared secret needs no
// question and still works, which keeps a way in while the control plane is away.
TEST_F(ApiGuardTest, ControlPlaneUnreachable) {
  testing::AuthServer down;  // its introspection stub has no route: every question gets 404
  EXPECT_EQ(testing::fetch(down.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_robot"}}).status, 401);
  EXPECT_EQ(testing::fetch(down.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_local-secret"}}).status, 200);
}

// With machine authentication off, even the shared secret is refused, and the valid cookie sent
// along doesn't rescue the request. The same cookie alone is admitted, so the key header caused
// the 401.
TEST(ApiGuard, WithoutControlPlaneEveryKeyIsRefused) {
  testing::AuthServer s(testing::AuthServerOptions{.machine_auth = false});
  std::string cookie = "bgp_session=" + *s.sign_in().first;
  auto with_key =
      testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_local-secret"}, {"Cookie", cookie}});
  EXPECT_EQ(with_key.status, 401);
  EXPECT_EQ(with_key.body, R"({"error":"invalid admin API key"})");
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", cookie}}).status, 200);
}

// With sign-in off, a well-formed token must not count as a session: the API answers as if no
// credentials came, and the page guard redirects to the login page.
TEST(ApiGuard, WithoutSignInOnlyKeys) {
  testing::AuthServer s(testing::AuthServerOptions{.oauth = false});
  // A cookie signed with this server's own key is still not a way in.
  std::string token = http::query_escape(
      create_session_token("cv-bgp-session:local-trial-secret", {"cv_1", "x", "admin"}, 4'000'000'000));
  auto r = testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", "bgp_session=" + token}});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":"authorization required"})");
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"X-CV-Admin-Key", "cvadm_local-secret"}}).status, 200);
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/", {{"Cookie", "bgp_session=" + token}}).location, "/login");
}

// Pages answer a missing session with a redirect where the API answers 401.
TEST(PageGuard, Redirects) {
  testing::AuthServer s;
  std::string cookie = "bgp_session=" + *s.sign_in().first;
  auto none = testing::fetch(s.port(), "GET", "/");
  EXPECT_EQ(none.status, 302);
  EXPECT_EQ(none.location, "/login");
  // An admin key does not open console pages.
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/", {{"X-CV-Admin-Key", "cvadm_local-secret"}}).location, "/login");
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/", {{"Cookie", cookie}}).status, 200);
}

// Host and port are compared, letter case aside, and the origin's scheme must be present but isn't
// matched against anything. A port on one side alone makes them differ. In the row with an @, the
// text before it is user information, so the real host is evil.example.
TEST(SameOrigin, Table) {
  struct Case {
    std::string origin, host;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://RR.example.net", "rr.example.net", true},
      {"http://rr.example.net:8080", "rr.example.net", false},
      {"http://rr.example.net", "rr.example.net:8080", false},
      {"http://evil.example", "rr.example.net", false},
      {"http://rr.example.net@evil.example", "rr.example.net", false},
      {"null", "rr.example.net", false},
      {"rr.example.net", "rr.example.net", false},
      {"http://[::1]:8080", "[::1]:8080", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.origin, c.host), c.same) << c.origin << " vs " << c.host;
}

}  // namespace
}  // namespace cvbgp::api
