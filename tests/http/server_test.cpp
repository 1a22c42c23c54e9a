/*
 * Runs a real server on a local port and checks what its clients receive: answers, refusals,
 * time-outs and closed connections. The fixture registers the routes, and each of its tests starts
 * a server from that router with deliberately short limits, then talks to it over raw or parsed
 * HTTP. Routes must be in the router before the server starts, and the server must be gone before
 * the router and the pool are. The bind errors at the end need neither routes nor a running event
 * loop.
 */
#include "http/server.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "http/blocking.hpp"
#include "http/middleware.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

// What the /peers handler binds its JSON to. The description may be absent and then stays empty.
struct PeerBody {
  std::string address;
  std::uint32_t asn = 0;
  std::string description;
};

// The reader collects problems along the chain and finish() yields the outcome. As the cases below
// show, a required number that is 0 counts as missing, keys match whatever their case, and unknown
// keys are ignored.
Result<void> decode_json(const base::Json& j, PeerBody& out) {
  return base::ObjectReader(j).required("address", out.address).required("asn", out.asn).field("description", out.description).finish();
}

// The routes every test here serves.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    router.use(recovery()).use(request_logger());
    router.get("/health", [](Request&) { return json({{"status", "ok"}, {"version", "test"}}); });
    router.head("/health", [](Request&) { return json({{"status", "ok"}, {"version", "test"}}); });
    // A binding error becomes a 400 that carries its message. The route's own body limit of 256
    // bytes is stricter than the listener's 1024 from quick().
    router.post("/peers", [](Request& req) {
      PeerBody body;
      if (auto r = req.bind_json(body); !r) return bad_request(r.error());
      return json(Status::created, {{"status", "created"}, {"address", body.address}, {"asn", body.asn}});
    }, RouteOptions{.body_limit = 256});
    router.post("/echo", [](Request& req) { return text(Status::ok, req.body()); });
    // Takes 600 ms, longer than the write time-out of 400 ms in quick(), so the answer is ready
    // too late. Changing either number must keep that order.
    router.get("/slow", [](Request&) -> boost::asio::awaitable<Response> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 600ms);
      co_await t.async_wait(boost::asio::use_awaitable);
      co_return text(Status::ok, "late");
    });
    // As /slow, with an answer deadline of its own beyond the write time-out.
    router.get(
        "/slow-with-deadline",
        [](Request&) -> boost::asio::awaitable<Response> {
          boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 600ms);
          co_await t.async_wait(boost::asio::use_awaitable);
          co_return text(Status::ok, "late");
        },
        RouteOptions{.answer_deadline = 5s});
    // The handler is a plain function that on_pool hands to a worker. It answers with the id of
    // the thread it ran on, so a test can tell where that was.
    router.get("/thread", on_pool(pool, [](Request&) {
      std::ostringstream id;
      id << std::this_thread::get_id();
      return text(Status::ok, id.str());
    }));
  }

  // Short enough for the time-out tests to finish quickly. Other values here are tied to the
  // cases: a header of 5000 bytes must exceed header_limit, and /slow must outlast write_timeout.
  static ServerOptions quick() {
    ServerOptions o;
    o.header_timeout = 300ms;
    o.read_timeout = 500ms;
    o.write_timeout = 400ms;
    o.idle_timeout = 400ms;
    o.header_limit = 4096;
    o.body_limit = 1024;
    return o;
  }

  test::LogCapture quiet{base::log::Level::info};
  // Declared before the router because the /thread route refers to it. Members are destroyed in
  // reverse, so the router goes first.
  base::WorkerPool pool{1};
  Router router;
};

TEST_F(ServerTest, HealthAnswersJsonAndKeepsTheConnection) {
  test::RunningHttpServer server(router, quick());
  test::HttpConnection c(server.port());
  // Three rounds on one connection: an answer that was framed wrongly or closed the connection
  // would break the next round.
  for (int i = 0; i < 3; ++i) {
    auto a = c.request("GET", "/health");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, R"({"status":"ok","version":"test"})");
    EXPECT_EQ(a->header("content-type"), "application/json; charset=utf-8");
  }
  auto head = c.request("HEAD", "/health");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // The length of the body that GET would have sent: {"status":"ok", is 15 characters and
  // "version":"test"} is 17.
  EXPECT_EQ(head->header("content-length"), "32");
  // Still the same connection. Had the HEAD answer carried body bytes, they would be read here as
  // the start of this answer.
  auto after = c.request("GET", "/nope");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(after->body, "404 page not found");
}

TEST_F(ServerTest, MalformedRequestsGetTheir4xxAndTheServerKeepsServing) {
  test::RunningHttpServer server(router, quick());
  struct Case {
    std::string name;
    std::string raw;
    int status;
    std::string body_part;  // expected inside the body when not empty
  };
  // Content-Length is computed from the body, so the framing is right and only the content can be
  // at fault.
  auto post = [](std::string body, std::string type = "application/json") {
    return "POST /peers HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The oversized bodies pass the route's 256 bytes but not the listener's 1024, so it is the
  // route's limit that refuses them: 302 bytes in one case, and in the other a chunk of
  // hexadecimal 200, which is 512. The header of 5000 bytes exceeds the limit of 4096.
  const std::vector<Case> cases = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400, ""},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400, ""},
      {"bad header line", "GET /health HTTP/1.1\r\nNo colon here\r\n\r\n", 400, ""},
      {"bad escape in path", "GET /peers/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400, "invalid escape"},
      {"target not a path", "GET health HTTP/1.1\r\nHost: x\r\n\r\n", 400, "not a path"},
      {"bad json", post("{\"address\": "), 400, "parsing JSON"},
      {"wrong type", post(R"({"address": "192.0.2.1", "asn": "65001"})"), 400, "asn"},
      {"missing required", post(R"({"asn": 65001})"), 400,
       "Key: 'address' Error:Field validation for 'address' failed on the 'required' tag"},
      {"zero counts as missing", post(R"({"address": "192.0.2.1", "asn": 0})"), 400, "'asn'"},
      {"not an object", post("[1,2]"), 400, ""},
      {"oversized body", post(std::string(300, ' ') + "{}"), 413, "request body too large"},
      {"oversized chunked body",
       "POST /peers HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + std::string(512, 'a') +
           "\r\n0\r\n\r\n",
       413, "request body too large"},
      {"bad chunk size", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
      // A coding we cannot decode leaves the body undelimited: refused, not read as empty.
      {"unknown transfer coding", "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400, ""},
      {"gzip before chunked", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       400, ""},
      {"chunked twice",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, ""},
      {"chunked in capitals",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, "hello"},
      {"empty transfer coding", "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ,\r\n\r\n", 400, ""},
      {"huge headers", "GET /health HTTP/1.1\r\nX-Big: " + std::string(5000, 'b') + "\r\n\r\n", 431, ""},
      {"content length lies", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpConnection conn(server.port());
    ASSERT_TRUE(conn.send_raw(c.raw));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    if (!c.body_part.empty()) {
      EXPECT_NE(a->body.find(c.body_part), std::string::npos) << a->body;
    }
    // Asked on a fresh connection after every case, so a failure points to the request that
    // damaged the server.
    auto health = test::http_request(server.port(), "GET", "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  // The capital in "Address" and the unknown key are intended: both are tolerated, and the answer
  // uses the server's own spelling.
  auto created = test::http_request(server.port(), "POST", "/peers", {{"Content-Type", "application/json"}},
                                    R"({"Address": "192.0.2.1", "asn": 65001, "unknown": true})");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, R"({"status":"created","address":"192.0.2.1","asn":65001})");
}

TEST_F(ServerTest, SlowClientsAreCutByTheReadTimeouts) {
  test::RunningHttpServer server(router, quick());
  struct Case {
    std::string name;
    std::string partial;
  };
  // The first case stops before the blank line that ends the headers, the second after three of
  // ten body bytes. They run into header_timeout and read_timeout respectively.
  const std::vector<Case> cases = {
      {"slow headers", "GET /health HTTP/1.1\r\nHost: x\r\n"},
      {"slow body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client waits 3 s, well beyond the server's 300 and 500 ms, so it is the server that
    // gives up first.
    test::HttpConnection conn(server.port(), 3s);
    ASSERT_TRUE(conn.send_raw(c.partial));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 408);
    EXPECT_TRUE(conn.closed_by_server());
  }
  // A connection that sends nothing is closed without an answer.
  test::HttpConnection silent(server.port(), 3s);
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_EQ(test::http_request(server.port(), "GET", "/health")->status, 200);
}

TEST_F(ServerTest, IdleKeptAliveConnectionsAreClosed) {
  test::RunningHttpServer server(router, quick());
  test::HttpConnection conn(server.port(), 3s);
  ASSERT_EQ(conn.request("GET", "/health")->status, 200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(conn.closed_by_server());
  // The idle time-out is 400 ms. The bound leaves room for a slow machine but stays below the
  // client's own 3 s, so the client's time-out can't pass for a close by the server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(ServerTest, AnswerLaterThanTheWriteTimeoutIsLost) {
  test::RunningHttpServer server(router, quick());
  test::HttpConnection conn(server.port(), 3s);
  ASSERT_TRUE(conn.send_raw("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The handler finishes after 600 ms, but the write time-out ended at 400 ms, so the client gets
  // no answer at all, not even an error status.
  EXPECT_FALSE(conn.read_answer());
  EXPECT_EQ(test::http_request(server.port(), "GET", "/health")->status, 200);

  // A route with its own deadline is answered, on a connection kept alive.
  test::HttpConnection patient(server.port(), 3s);
  // The second round shows that a late answer within the deadline leaves the connection usable.
  for (int i = 0; i < 2; ++i) {
    auto late = patient.request("GET", "/slow-with-deadline");
    ASSERT_TRUE(late) << i;
    EXPECT_EQ(late->status, 200);
    EXPECT_EQ(late->body, "late");
  }
  // The deadline belongs to its route: /slow still gets no answer.
  EXPECT_FALSE(test::HttpConnection(server.port(), 3s).request("GET", "/slow"));
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimAnswer) {
  test::RunningHttpServer server(router, quick());
  test::HttpConnection conn(server.port());
  // Only the headers are sent. The body must wait for the 100, otherwise the server could have the
  // whole request before it has to invite the rest.
  ASSERT_TRUE(conn.send_raw("POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  auto interim = conn.read_answer();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.send_raw("hello"));
  auto a = conn.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "hello");
}

// Beyond the cap the longest idle connection gives its place up (the 503 of
// a listener with none idle is in server_hardening_test.cpp).
TEST_F(ServerTest, ConnectionsBeyondTheCapTakeAnIdleOnesPlace) {
  ServerOptions o = quick();
  o.max_connections = 2;
  o.idle_timeout = 60s;  // b must outlast the test, however slow the machine
  // One thread: a is back to waiting before b's request is read, so a has
  // waited longest. With two, a loaded machine may have a still in flight.
  test::RunningHttpServer server(router, o, 1);
  test::HttpConnection a(server.port()), b(server.port());
  // The order of these two requests decides which connection is closed later: a has its answer
  // first and so has been idle longer than b.
  ASSERT_EQ(a.request("GET", "/health")->status, 200);
  ASSERT_EQ(b.request("GET", "/health")->status, 200);
  // The third client finds both places taken. It is served, and a pays for it while b stays
  // usable.
  auto admitted = test::http_request(server.port(), "GET", "/health");
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
  EXPECT_TRUE(a.closed_by_server());
  EXPECT_EQ(b.request("GET", "/health")->status, 200);
}

TEST_F(ServerTest, BlockingHandlersRunOnThePool) {
  test::RunningHttpServer server(router, quick());
  auto a = test::http_request(server.port(), "GET", "/thread");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The id of the test's own thread, for comparison with the one in the answer.
  std::ostringstream here;
  here << std::this_thread::get_id();
  EXPECT_NE(a->body, here.str());
  EXPECT_FALSE(a->body.empty());
}

TEST_F(ServerTest, FilesAreStreamedAndHeadHasNoBody) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("cvbgp-http-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the server opens the file.
    std::ofstream(dir / "app.css") << "body { color: red; }\n";
  }
  router.get("/download/*name", [dir](Request& req) { return file(dir / std::string(req.param("name"))); });
  router.head("/download/*name", [dir](Request& req) { return file(dir / std::string(req.param("name"))); });
  {
    // The inner scope ends the server before the directory is removed.
    test::RunningHttpServer server(router, quick());
    auto got = test::http_request(server.port(), "GET", "/download/app.css");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "body { color: red; }\n");
    EXPECT_EQ(got->header("content-type"), "text/css; charset=utf-8");
    auto head = test::http_request(server.port(), "HEAD", "/download/app.css");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // The size of the file, 20 visible characters and spaces plus the newline, announced although
    // no body follows.
    EXPECT_EQ(head->header("content-length"), "21");
    EXPECT_EQ(test::http_request(server.port(), "GET", "/download/missing.css")->status, 404);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ServerTest, StopClosesOpenConnections) {
  ServerOptions o = quick();
  // Longer than the 3 s the client waits, so a close seen by the client comes from stop() and not
  // from the idle time-out.
  o.idle_timeout = 10s;
  test::RunningHttpServer server(router, o);
  test::HttpConnection conn(server.port(), 3s);
  ASSERT_EQ(conn.request("GET", "/health")->status, 200);
  server.server().stop();
  EXPECT_TRUE(conn.closed_by_server());
}

TEST(ServerBind, ReportsAddressErrors) {
  boost::asio::io_context io;
  Router router;
  Server first(io.get_executor(), router);
  // Port 0 lets the system pick a free port, which is then read back. The first server keeps it
  // bound, so the same address is taken when the second one tries.
  ASSERT_TRUE(first.bind("127.0.0.1:0"));
  auto port = first.local_endpoint().port();
  Server second(io.get_executor(), router);
  struct Case {
    std::string address;
    std::string message_part;
  };
  // Three different failures: an address in use, text without a port, and a host that is not an IP
  // address.
  const std::vector<Case> cases = {
      {"127.0.0.1:" + std::to_string(port), "listen on 127.0.0.1:"},
      {"nonsense", "invalid listen address"},
      {"not-an-ip:80", "bad address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The same server object is used for every attempt, so a failed bind must not spoil the error
    // reported by the next.
    auto r = second.bind(c.address);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::http
