// The admin listener as clients see it: health, the dispatch rules, the
// access classes and their guards, against a running server.
#include "api/server.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Admits a request carrying `header: value` and records the principal, as
// the real guards do; refuses with 401 otherwise.
http::Middleware admit_with(std::string header, std::string value) {
  // The lambda owns copies of header and value, but the coroutine reads them through the lambda
  // object, so the middleware must stay alive until the request is answered. On a mismatch next is
  // not called and the handler does not run.
  return [header, value](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (req.header(header) != value) co_return http::error(http::Status::unauthorized, "authorization required");
    req.set_value("user", std::string("tester"));
    co_return co_await next();
  };
}

TEST(AdminServer, HealthAnswersWithoutCredentials) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path());
  auto r = test::http_request(admin.port(), "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto body = base::Json::parse(r->body);
  EXPECT_EQ(body, (base::Json{{"status", "ok"}, {"version", "test-version"}}));
  // rfind from position 0 tests for a prefix, so a charset after the media type is allowed.
  EXPECT_EQ(r->header("content-type").rfind("application/json", 0), 0u);
}

TEST(AdminServer, HealthAnswersAfterAFailedStateLoad) {
  test::ScratchDir dir;
  { std::ofstream(dir / "state.json") << "{\"edges\": ["; }
  // The cut-off JSON is on disk by now, since the temporary stream closed at the end of its
  // statement. The server therefore meets the broken state file when it starts.
  test::RunningAdminServer admin(dir.path());
  auto r = test::http_request(admin.port(), "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(AdminServer, LogsEveryRequestAtDebug) {
  test::LogCapture logs(base::log::Level::debug);
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path());
  ASSERT_TRUE(test::http_request(admin.port(), "GET", "/nope?x=1"));
  ASSERT_TRUE(test::http_request(admin.port(), "GET", "/health"));
  auto lines = logs.with_message("API request");
  ASSERT_EQ(lines.size(), 2u);
  // The path is logged without its query, so /nope?x=1 appears as /nope, and a request that no
  // route matches is logged as well.
  EXPECT_EQ(lines[0]["path"], "/nope");
  EXPECT_EQ(lines[0]["status"], 404);
  EXPECT_EQ(lines[1]["method"], "GET");
  EXPECT_EQ(lines[1]["status"], 200);
}

TEST(AdminServer, GoesOnlyOnceTheRequestsItServesAreDone) {
  using namespace std::chrono_literals;
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path().string(), {.listen = false});
  // entered reports that the handler is running, and released holds it there. gone_when_answered
  // stays -1 if the handler never got past the wait, and otherwise records whether the server had
  // gone (1) or was still there (0).
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> gone{false};
  std::atomic<int> gone_when_answered{-1};
  // The handler uses the test's locals by reference, so the test may not return before the request
  // is answered; waiting for answer at the end sees to that.
  admin.server().get_router().get("/test/held", [&](http::Request&) {
    entered.set_value();
    released.wait();
    gone_when_answered = gone.load() ? 1 : 0;
    return http::json(base::Json{{"held", true}});
  });
  admin.start_listening();
  const auto port = admin.port();
  auto answer = std::async(std::launch::async, [port] { return test::http_request(port, "GET", "/test/held"); });
  // Without this wait the shutdown could begin before the request arrives, and there would be
  // nothing in flight to hold it up.
  entered.get_future().wait();

  std::thread letting_go([&] {
    // Takes the server out of the fixture, so that this thread's pointer can become the last one
    // and its reset really destroys the server.
    auto server = admin.take_server();
    (void)server->shutdown(base::Context::background());
    // The listening coroutine holds a copy until it has stopped.
    EXPECT_TRUE(test::eventually([&] { return server.use_count() == 1; }));
    server.reset();
    gone = true;
  });
  // While its handler runs the server (router, stores) must stay.
  EXPECT_FALSE(test::eventually([&] { return gone.load(); }, 300ms));
  // Has to come before the join, because the joined thread is itself waiting for the held request
  // to finish.
  release.set_value();
  letting_go.join();
  answer.wait();
  EXPECT_EQ(gone_when_answered.load(), 0);
  EXPECT_TRUE(gone);
}

TEST(AdminServer, SystemConfigDefaultsTheServiceName) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), {.listen = false});
  struct Case {
    std::string path, service, want_path, want_service;
  };
  const std::vector<Case> cases = {
      {"", "", "", "cv-bgp"},
      {"/etc/cv-bgp/config.yaml", "", "/etc/cv-bgp/config.yaml", "cv-bgp"},
      {"", "cv-bgp-central", "", "cv-bgp-central"},
  };
  for (const auto& c : cases) {
    // Only the service name has a default: an empty name becomes cv-bgp, while an empty path stays
    // empty.
    admin.server().set_system_config(c.path, c.service);
    EXPECT_EQ(admin.server().settings().system.config_path, c.want_path);
    EXPECT_EQ(admin.server().settings().system.service_name, c.want_service);
  }
}

// Test routes in every access class, on the real admin router.
class AdminDispatchTest : public ::testing::Test {
 protected:
  AdminDispatchTest() : admin(dir.path(), {.listen = false}) {
    auto& routes = admin.server().route_table();
    // Sends back what the catch-all matched, so a test can see how slashes and escapes in the path
    // reach a handler.
    auto echo = [](http::Request& req) { return http::text(http::Status::ok, std::string(req.param("prefix"))); };
    auto ok = [](http::Request&) { return http::text(http::Status::ok, "handled"); };
    // Paths are relative to the access class: api routes are served below /api, deployer routes
    // below /api/deployer, console and public routes at the root. That is why /things can be added
    // for both api and deployer without a clash.
    routes.add(Access::api, http::Verb::delete_, "/test/:id/prefixes/*prefix", echo);
    routes.add(Access::api, http::Verb::post, "/things", ok);
    routes.add(Access::api, http::Verb::get, "/things", ok);
    routes.add(Access::console, http::Verb::get, "/page", ok);
    routes.add(Access::deployer, http::Verb::get, "/things", ok);
    routes.add(Access::public_route, http::Verb::post, "/hook", ok);
  }

  // Starts from refuse_all, so a class not named here stays closed. Each class gets a credential
  // of its own, which lets the tests show that one does not open another. Tests that skip this
  // call run with the guards the server starts with.
  void admit() {
    Guards g = Guards::refuse_all();
    g.api = admit_with("X-Test-Admin", "yes");
    g.deployer = admit_with("X-Test-Deployer", "yes");
    g.console = admit_with("Cookie", "session=ok");
    admin.server().set_guards(std::move(g));
  }

  test::ScratchDir dir;
  // Declared after dir, because the constructor starts the server on dir's path.
  test::RunningAdminServer admin;
};

struct DispatchCase {
  std::string name;
  std::string method;
  std::string target;
  Headers headers;
  int status;
  std::string body;      // checked when not empty
  std::string location;  // checked when not empty
};

// A request without any answer ends the loop, as ASSERT_TRUE returns from this helper. A wrong
// status, body or location is only recorded, and the remaining cases still run.
void check(std::uint16_t port, const std::vector<DispatchCase>& cases) {
  for (const auto& c : cases) {
    auto r = test::http_request(port, c.method, c.target, c.headers);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(r->body, c.body) << c.name;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r->header("location"), c.location) << c.name;
    }
  }
}

TEST_F(AdminDispatchTest, UntilGuardsAreSetEveryGuardedClassRefuses) {
  admin.start_listening();
  // The two key-guarded classes refuse with 401 and an error of their own, the console with a
  // redirect to /login. A key header makes no difference until a guard is set that reads it.
  check(admin.port(), {
      {"api", "GET", "/api/things", {}, 401, R"({"error":"authorization required"})", ""},
      {"api with a key header only", "GET", "/api/things", {{"X-CV-Admin-Key", "k"}}, 401, "", ""},
      {"deployer", "GET", "/api/deployer/things", {}, 401, R"({"error":"deployer key required"})", ""},
      {"console", "GET", "/page", {}, 302, "", "/login"},
      {"public", "POST", "/hook", {}, 200, "handled", ""},
      {"health", "GET", "/health", {}, 200, "", ""},
  });
}

TEST_F(AdminDispatchTest, DispatchRules) {
  admit();
  admin.start_listening();
  const Headers key = {{"X-Test-Admin", "yes"}};
  // Routes are matched before guards run, so an unknown path below /api is 404 and not 401 without
  // a key. A known path with the wrong method is 404 too, not 405. The slash redirect is 301 for
  // GET but 307 for POST, since 307 makes the client repeat the method and body.
  check(admin.port(), {
      {"unknown path", "GET", "/nope", {}, 404, "404 page not found", ""},
      {"unknown path below /api needs no key", "GET", "/api/nope", {}, 404, "404 page not found", ""},
      {"method the path lacks", "PATCH", "/api/things", {}, 404, "404 page not found", ""},
      {"method /health lacks", "DELETE", "/health", {}, 404, "404 page not found", ""},
      {"trailing slash, GET", "GET", "/health/", {}, 301, "", "/health"},
      {"trailing slash, POST", "POST", "/api/things/", key, 307, "", "/api/things"},
      {"static file", "GET", "/static/css/app.css", {}, 200, "", ""},
      {"missing static file", "GET", "/static/css/none.css", {}, 404, "404 page not found", ""},
      {"catch-all, slashes kept", "DELETE", "/api/test/c1/prefixes/2001:db8::/32", key, 200, "2001:db8::/32", ""},
      {"catch-all, decoded", "DELETE", "/api/test/c1/prefixes/192.0.2.0%2F24", key, 200, "192.0.2.0/24", ""},
      {"admitted api", "GET", "/api/things", key, 200, "handled", ""},
      {"api key does not open deployer", "GET", "/api/deployer/things", key, 401, "", ""},
      {"deployer key does not open api", "GET", "/api/things", {{"X-Test-Deployer", "yes"}}, 401, "", ""},
      {"deployer", "GET", "/api/deployer/things", {{"X-Test-Deployer", "yes"}}, 200, "handled", ""},
      {"console with session", "GET", "/page", {{"Cookie", "session=ok"}}, 200, "handled", ""},
  });
}

TEST_F(AdminDispatchTest, HeadOfAStaticFileHasNoBody) {
  admin.start_listening();
  auto get = test::http_request(admin.port(), "GET", "/static/css/app.css");
  auto head = test::http_request(admin.port(), "HEAD", "/static/css/app.css");
  ASSERT_TRUE(get && head);
  EXPECT_EQ(head->status, 200);
  // The GET's body is checked as well: it shows that the HEAD answer is empty because of the
  // method and not because the file is.
  EXPECT_TRUE(head->body.empty());
  EXPECT_FALSE(get->body.empty());
  EXPECT_EQ(head->header("content-type"), get->header("content-type"));
}

// HEAD of the console pages, /login and /health: the GET's guard, status and
// headers, and no body (the next answer on the same connection reads
// clean). Other routes answer HEAD as before.
TEST_F(AdminDispatchTest, HeadOfPagesAnswersAsTheirGetWithoutBody) {
  admit();
  admin.start_listening();
  const Headers session = {{"Cookie", "session=ok"}};
  struct Case {
    std::string name;
    std::string target;
    Headers headers;
    int status;
    std::string location;
  };
  // A page without a session gives 401 here and not the 302 to /login, because admit() has put in
  // a console guard that answers 401.
  const std::vector<Case> cases = {
      {"sign-in page", "/login", {}, 200, ""},
      {"health", "/health", {}, 200, ""},
      {"page with session", "/page", session, 200, ""},
      {"page without session: the guard's refusal", "/page", {}, 401, ""},
      {"page, trailing slash", "/page/", session, 301, "/page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One connection carries all three requests of a case. Body bytes sent after the HEAD answer
    // would be read as the start of the /health answer and spoil it.
    test::HttpConnection conn(admin.port());
    ASSERT_TRUE(conn.connected());
    auto get = conn.request("GET", c.target, c.headers);
    auto head = conn.request("HEAD", c.target, c.headers);
    auto after = conn.request("GET", "/health");
    ASSERT_TRUE(get && head && after);
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->status, get->status);
    EXPECT_EQ(head->body, "");
    EXPECT_EQ(head->header("content-type"), get->header("content-type"));
    // The length announced is that of the body GET sends, not the zero bytes that follow here.
    EXPECT_EQ(head->header("content-length"), get->header("content-length"));
    EXPECT_EQ(head->header("location"), c.location);
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(base::Json::parse(after->body).value("status", ""), "ok");
  }
  // The first case sends a valid credential, so its 404 comes from the routing and not from a
  // guard. /hook shows the same for a public route that knows only POST.
  const std::vector<DispatchCase> unchanged = {
      {"api read route: no HEAD", "HEAD", "/api/things", {{"X-Test-Admin", "yes"}}, 404, "", ""},
      {"api write route: no HEAD", "HEAD", "/hook", {}, 404, "", ""},
      {"unknown path", "HEAD", "/nope", {}, 404, "", ""},
  };
  check(admin.port(), unchanged);
}

}  // namespace
}  // namespace cvbgp::api
