/*
 * Sends requests straight into Router::serve, with no socket, and checks which handler answers,
 * where redirects point, which middleware runs and what registration refuses. The serve() helper
 * builds the request and runs the router's coroutine to its end on a private io_context. Handlers
 * made by named() answer with their own name and parameters, so the body shows which route
 * matched. The middleware tests have each step append to a shared trail, whose content proves both
 * the order and what was skipped.
 */
#include "http/router.hpp"

#include <future>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "http/middleware.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::http {
namespace {

Response serve(const Router& router, Verb method, std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
               const BodyReader& read_body = {}) {
  Message m{method, target, 11};
  // set() keeps one field per name, so a repeated name in the list would leave the last value.
  for (auto& [k, v] : headers) m.set(k, v);
  auto req = Request::from_message(std::move(m));
  EXPECT_TRUE(req.has_value());
  boost::asio::io_context io;
  // The coroutine refers to the request, router and body reader by reference. They stay alive
  // because the function doesn't return before run() has finished it. An exception that leaves the
  // router is stored in the future and thrown again by get().
  auto fut = boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<Response> { co_return co_await router.serve(*req, read_body); },
      boost::asio::use_future);
  // Nothing else drives this context, so calling get() before run() would wait forever.
  io.run();
  return fut.get();
}

// A handler that answers its name and the parameters it received.
auto named(std::string name) {
  return [name](Request& req) {
    std::string out = name;
    for (const auto& [k, v] : req.params()) out += " " + k + "=" + v;
    return text(Status::ok, out);
  };
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.get("/", named("dashboard"));
    router.get("/health", named("health"));
    router.get("/peers", named("peers"));
    router.get("/peers/:ip", named("peer"));
    router.root().get("/static/*filepath", named("static")).head("/static/*filepath", named("static-head"));
    router.root().head("/files", named("files-head"));
    router.get("/login", named("login"), {.head_from_get = true});
    router.get("/files", named("files"), {.head_from_get = true});
    auto api = router.group("/api");
    api.get("/peers", named("list-peers")).post("/peers", named("create-peer"));
    api.get("/customers/:id", named("get-customer"));
    api.post("/customers/:id/sync", named("sync-customer"));
    api.post("/customers/sync-all", named("sync-all"));
    api.del("/customers/:id/prefixes/*prefix", named("remove-prefix"));
    api.del("/deployer-releases/:platform/:version", named("delete-release"));
  }
  Router router;
};

TEST_F(DispatchTest, RulesTable) {
  struct Case {
    Verb method;
    std::string target;
    int status;
    std::string body;      // exact body when not empty
    std::string location;  // expected Location when not empty
  };
  // A known path with the wrong method is a 404, not a 405. A redirect is given only if the other
  // spelling of the path would match for that method: 301 for GET, and 307 for POST so that the
  // client repeats the method and body. HEAD gets 307 from a HEAD route of its own and 301 when a
  // marked GET would answer it. Parameters arrive decoded, so 2001%3Adb8%3A%3A%2F32 and its plain
  // spelling give the same prefix.
  const std::vector<Case> cases = {
      {Verb::get, "/health", 200, "health", ""},
      {Verb::get, "/", 200, "dashboard", ""},
      {Verb::get, "/nope", 404, "404 page not found", ""},
      {Verb::patch, "/api/peers", 404, "404 page not found", ""},
      {Verb::delete_, "/health", 404, "404 page not found", ""},
      {Verb::get, "/peers/", 301, "", "/peers"},
      {Verb::get, "/peers/?sort=asc", 301, "", "/peers?sort=asc"},
      {Verb::post, "/api/peers/", 307, "", "/api/peers"},
      {Verb::head, "/files/", 307, "", "/files"},
      // HEAD of a GET marked for it runs the GET (the server drops the body);
      // a HEAD route of its own still wins, an unmarked GET answers no HEAD.
      {Verb::head, "/login", 200, "login", ""},
      {Verb::head, "/login/", 301, "", "/login"},
      {Verb::head, "/files", 200, "files-head", ""},
      {Verb::head, "/peers", 404, "404 page not found", ""},
      {Verb::head, "/peers/", 404, "404 page not found", ""},
      {Verb::get, "/static", 301, "", "/static/"},
      {Verb::post, "/peers/", 404, "404 page not found", ""},  // only GET has /peers
      {Verb::get, "/peers/192.0.2.1", 200, "peer ip=192.0.2.1", ""},
      {Verb::get, "/peers/2001:db8::1", 200, "peer ip=2001:db8::1", ""},
      {Verb::get, "/static/css/app.css", 200, "static filepath=css/app.css", ""},
      {Verb::head, "/static/css/app.css", 200, "static-head filepath=css/app.css", ""},
      {Verb::delete_, "/api/customers/c1/prefixes/2001:db8::/32", 200, "remove-prefix id=c1 prefix=2001:db8::/32", ""},
      {Verb::delete_, "/api/customers/c1/prefixes/192.0.2.0/24", 200, "remove-prefix id=c1 prefix=192.0.2.0/24", ""},
      {Verb::delete_, "/api/customers/c1/prefixes/2001%3Adb8%3A%3A%2F32", 200,
       "remove-prefix id=c1 prefix=2001:db8::/32", ""},
      {Verb::post, "/api/customers/sync-all", 200, "sync-all", ""},
      {Verb::post, "/api/customers/c9/sync", 200, "sync-customer id=c9", ""},
      {Verb::get, "/api/customers/sync-all", 200, "get-customer id=sync-all", ""},
      {Verb::delete_, "/api/deployer-releases/linux-x86_64/1.2.3", 200,
       "delete-release platform=linux-x86_64 version=1.2.3", ""},
      {Verb::get, "/peers/a%20b", 200, "peer ip=a b", ""},
  };
  for (const auto& c : cases) {
    // The table mixes methods on the same path, so the trace needs both to identify a row.
    SCOPED_TRACE(std::string(beast_http::to_string(c.method)) + " " + c.target);
    Response r = serve(router, c.method, c.target);
    EXPECT_EQ(r.code(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (!c.location.empty()) {
      EXPECT_EQ(std::string(r.headers["Location"]), c.location);
    }
  }
}

TEST_F(DispatchTest, RedirectLocationIsEscapedAndStaysOnSite) {
  Router r;
  // A Location that begins with two slashes is read by browsers as another host. This route makes
  // the trailing-slash redirect produce such a path, and the answer must fold the slashes into
  // one.
  r.get("//evil.example", named("odd"));
  r.get("/a b", named("space"));
  Response off_site = serve(r, Verb::get, "//evil.example/");
  EXPECT_EQ(off_site.code(), 301);
  EXPECT_EQ(std::string(off_site.headers["Location"]), "/evil.example");
  // The target was decoded to "/a b/" for matching, so the redirect has to escape the blank again.
  Response spaced = serve(r, Verb::get, "/a%20b/");
  EXPECT_EQ(std::string(spaced.headers["Location"]), "/a%20b");
}

TEST(RouterMiddleware, GuardsRunOnlyForMatchedRoutesOfTheirGroup) {
  Router router;
  std::vector<std::string> trail;
  // A middleware passes control on by awaiting next(), and whatever it returns is the answer.
  router.use([&](Request&, const Next& next) -> boost::asio::awaitable<Response> {
    trail.push_back("global");
    co_return co_await next();
  });
  auto guard = [&](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
    trail.push_back("guard");
    // Returning without next() ends the chain, so neither the body reader nor the handler runs.
    if (req.header("X-Key") != "k") co_return error(Status::unauthorized, "authorization required");
    // The value has to be set before next(), since the handler reads it during that call.
    req.set_value("user", std::string("machine"));
    co_return co_await next();
  };
  auto api = router.group("/api", {guard});
  auto peers = [&](Request& req) {
    trail.push_back("handler");
    // A null pointer means no such value was set on the request, and the handler then answers
    // "none".
    const std::string* user = req.value<std::string>("user");
    return text(Status::ok, user ? *user : "none");
  };
  api.get("/peers", peers);
  api.post("/peers", peers);
  router.get("/health", [&](Request&) { return text(Status::ok, "ok"); });

  struct Case {
    Verb method;
    std::string target;
    std::string key;
    int status;
    std::vector<std::string> trail;
  };
  // The body is read after every middleware, only for a matched route whose
  // handler takes one.
  BodyReader read_body = [&](Request&) -> boost::asio::awaitable<std::optional<Response>> {
    // An empty optional lets the request go on to the handler; a response in it would be sent
    // instead.
    trail.push_back("body");
    co_return std::nullopt;
  };
  // The redirect for "/api/peers/" runs the global middleware alone, even with a valid key,
  // because no route of the group matched. The GET row has no "body" step since a GET handler
  // takes none by default. The /health handler adds nothing to the trail, so its row ends at
  // "global".
  const std::vector<Case> cases = {
      {Verb::post, "/api/peers", "", 401, {"global", "guard"}},
      {Verb::post, "/api/peers", "k", 200, {"global", "guard", "body", "handler"}},
      {Verb::get, "/api/peers", "k", 200, {"global", "guard", "handler"}},
      {Verb::post, "/api/nope", "", 404, {"global"}},  // no guard for an unknown path
      {Verb::post, "/api/peers/", "k", 307, {"global"}},
      {Verb::get, "/health", "", 200, {"global"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " key=" + c.key);
    // All the lambdas append to the same vector, so steps left from the previous case would fail
    // this one.
    trail.clear();
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty key means the header is left out altogether, not sent empty.
    if (!c.key.empty()) headers.emplace_back("X-Key", c.key);
    Response r = serve(router, c.method, c.target, headers, read_body);
    EXPECT_EQ(r.code(), c.status);
    EXPECT_EQ(trail, c.trail);
  }
  // A body that can't be read answers in the handler's place.
  trail.clear();
  BodyReader too_large = [](Request&) -> boost::asio::awaitable<std::optional<Response>> {
    co_return error(Status::payload_too_large, "request body too large");
  };
  EXPECT_EQ(serve(router, Verb::post, "/api/peers", {{"X-Key", "k"}}, too_large).code(), 413);
  // The guard still comes first, so a request without the key would get its 401 before the body is
  // looked at. The missing "handler" shows that the reader's answer replaced it.
  EXPECT_EQ(trail, (std::vector<std::string>{"global", "guard"}));
  // "machine" is the value the guard stored, which proves that it reaches the handler through the
  // request.
  EXPECT_EQ(serve(router, Verb::get, "/api/peers", {{"X-Key", "k"}}).body, "machine");
  EXPECT_EQ(serve(router, Verb::get, "/api/peers").body, R"({"error":"authorization required"})");
}

TEST(RouterMiddleware, NestedGroupsStackMiddlewareInOrder) {
  Router router;
  std::string trail;
  // Each mark keeps its own copy of the text but shares the trail, which must outlive the router's
  // use of it.
  auto mark = [&trail](std::string m) {
    return [&trail, m](Request&, const Next& next) -> boost::asio::awaitable<Response> {
      trail += m;
      co_return co_await next();
    };
  };
  auto outer = router.group("/a", {mark("1")});
  auto inner = outer.group("/b", {mark("2")});
  // Middleware added by use() comes after the list given to group(), and the outer group's comes
  // before both, hence 1, 2, 3. It is added here before the route is registered.
  inner.use(mark("3"));
  inner.get("/c", [](Request&) { return empty(Status::no_content); });
  EXPECT_EQ(serve(router, Verb::get, "/a/b/c").code(), 204);
  EXPECT_EQ(trail, "123");
}

TEST(RouterRegistration, RejectsMalformedAndDuplicateRoutes) {
  Router router;
  router.get("/x/:id", [](Request&) { return empty(Status::ok); });
  auto ok = [](Request&) { return empty(Status::ok); };
  // These four are refused in turn for repeating a method and pattern already registered, for
  // having segments after a catch-all, for a parameter without a name, and for a path that doesn't
  // start with a slash.
  EXPECT_THROW(router.get("/x/:id", ok), std::invalid_argument);
  EXPECT_THROW(router.get("/x/*rest/more", ok), std::invalid_argument);
  EXPECT_THROW(router.get("/x/:", ok), std::invalid_argument);
  EXPECT_THROW(router.get("relative", ok), std::invalid_argument);
  EXPECT_NO_THROW(router.get("/x/:other/sub", ok));  // another name at the same position is fine
  // Duplicates are judged per method, so the same pattern is free for POST.
  EXPECT_NO_THROW(router.post("/x/:id", ok));
}

TEST(RouterRegistration, ListsRoutesAndBodyLimits) {
  Router router;
  auto ok = [](Request&) { return empty(Status::ok); };
  router.post("/upload", ok, RouteOptions{.body_limit = 1024});
  // The pass-through middleware changes no answer; it is there so that the route listing has one
  // to count.
  auto api = router.group(
      "/api", {[](Request&, const Next& next) -> boost::asio::awaitable<Response> { co_return co_await next(); }});
  api.get("/peers", ok);
  EXPECT_EQ(router.body_limit(Verb::post, "/upload"), 1024u);
  // Zero is returned both for a route with no limit of its own and for a path with no route, so
  // the two can't be told apart by this call.
  EXPECT_EQ(router.body_limit(Verb::get, "/api/peers"), 0u);
  EXPECT_EQ(router.body_limit(Verb::post, "/nope"), 0u);
  // Only POST, PUT and PATCH handlers take a body unless a route says otherwise.
  router.get("/search", ok, RouteOptions{.takes_body = true});
  router.del("/drop", ok);
  router.put("/put", ok);
  router.post("/ping", ok, RouteOptions{.takes_body = false});
  // The rows cover the default for each method, one override in each direction (a GET that takes a
  // body, a POST that doesn't) and an unknown path, which takes none.
  for (auto [method, path, takes] : {std::tuple{Verb::post, "/upload", true}, std::tuple{Verb::get, "/api/peers", false},
                                     std::tuple{Verb::get, "/search", true}, std::tuple{Verb::delete_, "/drop", false},
                                     std::tuple{Verb::put, "/put", true}, std::tuple{Verb::post, "/ping", false},
                                     std::tuple{Verb::post, "/nope", false}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(router.plan(method, path).takes_body, takes);
  }
  auto routes = router.routes();
  // The six are /upload, /api/peers, /search, /drop, /put and /ping. They are listed in order of
  // registration, so index 1 is the group's route, shown with its full path.
  ASSERT_EQ(routes.size(), 6u);
  EXPECT_EQ(routes[1].path, "/api/peers");
  EXPECT_EQ(routes[1].middleware, 1u);
}

TEST(RouterMiddleware, RecoveryAnswers500WithoutBody) {
  Router router;
  router.use(recovery());
  // The return type has to be written out: a lambda that only throws would be deduced as returning
  // void, which isn't a response.
  router.get("/boom", [](Request&) -> Response { throw std::runtime_error("handler failed"); });
  Response r = serve(router, Verb::get, "/boom");
  EXPECT_EQ(r.code(), 500);
  // The exception's text must not reach the client.
  EXPECT_TRUE(r.body.empty());
}

TEST(RouterMiddleware, RequestLoggerLogsEveryRequestAtDebug) {
  Router router;
  // recovery() is added first and so wraps the logger as well as the handler.
  router.use(recovery()).use(request_logger());
  router.get("/health", [](Request&) { return text(Status::ok, "ok"); });
  {
    // Each capture lives in its own block, so the debug one has ended before the one at info level
    // starts.
    test::LogCapture capture(base::log::Level::debug);
    serve(router, Verb::get, "/health?x=1");
    // Router-wide middleware also runs when no route matches, so a 404 leaves a log line too.
    serve(router, Verb::get, "/missing");
    auto lines = capture.with_message("API request");
    // The lines are indexed below, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["method"], "GET");
    // The query is left out of the logged path: the request was for /health?x=1.
    EXPECT_EQ(lines[0]["path"], "/health");
    EXPECT_EQ(lines[0]["status"], 200);
    EXPECT_TRUE(lines[0].contains("latency"));
    EXPECT_EQ(lines[1]["path"], "/missing");
    EXPECT_EQ(lines[1]["status"], 404);
  }
  {
    test::LogCapture capture(base::log::Level::info);
    serve(router, Verb::get, "/health");
    // The entry is written at debug, below this capture's level, so the same request leaves
    // nothing.
    EXPECT_TRUE(capture.with_message("API request").empty());
  }
}

}  // namespace
}  // namespace cvbgp::http
