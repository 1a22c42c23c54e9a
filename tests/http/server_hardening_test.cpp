// What a hostile client can send the listener: fields Beast can't store,
// long trailers, bodies it has no right to send, many connections. Each ends
// its own connection with the right status; the server goes on serving.
#include "http/server.hpp"

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "http/middleware.hpp"
#include "http/websocket.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

// Each test builds its server from this router and keeps it as a local variable. The server is
// therefore gone before the fixture's members are destroyed, which the handlers that capture this
// depend on.
class ServerHardeningTest : public ::testing::Test {
 protected:
  ServerHardeningTest() {
    router.use(recovery()).use(request_logger());
    router.get("/health", [](Request&) { return json({{"status", "ok"}}); });
    router.post("/echo", [](Request& req) { return text(Status::ok, req.body()); });
    // The guard notes any body it is shown and answers 401 itself unless X-Key is exactly "k". It
    // then skips next(), so neither the rest of the chain nor the handler runs for a refused
    // request.
    auto guarded = router.group("/guarded", {[this](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
      if (!req.body().empty()) body_seen_by_guard = true;
      if (req.header("X-Key") != "k") co_return error(Status::unauthorized, "authorization required");
      co_return co_await next();
    }});
    guarded.post("/echo", [](Request& req) { return text(Status::ok, req.body()); });
    // The body is appended to the answer, so a plain "deleted" proves that the handler was given
    // an empty body.
    router.del("/item", [](Request& req) { return text(Status::ok, "deleted" + req.body()); });
    // takes_body makes this GET the counterpart of /health: the same method, but here the body is
    // read and handed to the handler.
    router.get("/search", [](Request& req) { return text(Status::ok, req.body()); }, {.takes_body = true});
    // In flight until the test lets it answer.
    router.get("/hold", [this](Request&) -> boost::asio::awaitable<Response> {
      // Counted before the first suspension, so once a test sees holding == 2, both requests are
      // inside their handlers.
      ++holding;
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
      // Waiting on a timer suspends the coroutine and leaves the thread free for other
      // connections. A blocking wait here could stall the very requests a test makes while this
      // one is held.
      while (!released) {
        tick.expires_after(10ms);
        co_await tick.async_wait(boost::asio::use_awaitable);
      }
      co_return text(Status::ok, "held");
    });
    router.get("/ws", [](Request& req) {
      return upgrade(req, {}, [](Result<std::shared_ptr<WebSocket>> ws) -> boost::asio::awaitable<void> {
        if (!ws) co_return;
        // The echo loop ends when a read yields no message or a write fails. Returning from the
        // callback finishes the session.
        while (auto message = co_await (*ws)->read()) {
          if (!co_await (*ws)->write_text(*message)) break;
        }
      });
    });
  }

  // Beast's own limits, not the test's, are what these cases reach.
  static ServerOptions options() {
    ServerOptions o;
    o.header_timeout = 2s;
    o.read_timeout = 3s;
    o.write_timeout = 3s;
    o.idle_timeout = 3s;
    // At 1,048,576 bytes this is far above a single field of about 65,500 bytes, so a refusal of
    // such a field comes from the parser's field storage and not from this total.
    o.header_limit = 1 << 20;
    o.body_limit = 1 << 20;
    return o;
  }

  // Opens a fresh connection for every call, so it needs a free place in the listener as well as a
  // working route. The source address decides which client the connection is counted against.
  bool healthy(std::uint16_t port, std::string_view source = {}) {
    test::HttpConnection c(port, 5s, source);
    auto a = c.request("GET", "/health");
    return a && a->status == 200;
  }

  // Options for the connection cases: no time-out closes a silent client
  // before the case is done with it.
  static ServerOptions patient(std::size_t cap) {
    ServerOptions o = options();
    o.header_timeout = o.read_timeout = o.idle_timeout = 60s;
    o.max_connections = cap;
    // Equal to the total cap, so that one address can fill the whole listener and the per-address
    // count doesn't refuse a client before the total is reached.
    o.max_connections_per_address = cap;
    return o;
  }

  test::LogCapture quiet{base::log::Level::info};
  // The handlers write these flags on the server's threads while the test reads or sets them on
  // its own, hence the atomics.
  std::atomic<bool> body_seen_by_guard{false};
  std::atomic<int> holding{0};
  std::atomic<bool> released{false};
  Router router;
  // Further client addresses, for the per-address counts.
  const test::CaseLoopback loop{test::LoopbackNet::kHttpServerHardening};
  // Initialized from loop, which must stay declared above: members are initialized in declaration
  // order.
  const std::string other_ip = loop.address(1), third_ip = loop.address(2);
};

// A WebSocket client that echoes through /ws.
struct EchoClient {
  // Declared before ws, which is built on it. Nothing runs this context because every operation of
  // the client is synchronous.
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  explicit EchoClient(std::uint16_t port) {
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws.handshake("127.0.0.1", "/ws");
  }
  // Errors come back as text instead of being thrown. A comparison with the sent message then
  // fails and shows whether the write or the read broke, and why.
  std::string roundtrip(const std::string& text) {
    boost::system::error_code ec;
    ws.write(boost::asio::buffer(text), ec);
    if (ec) return "write: " + ec.message();
    boost::beast::flat_buffer buffer;
    ws.read(buffer, ec);
    if (ec) return "read: " + ec.message();
    return boost::beast::buffers_to_string(buffer.data());
  }
};

TEST_F(ServerHardeningTest, ParserLimitsAnswerTheirStatusOnTheirConnectionOnly) {
  test::RunningHttpServer server(router, options());
  // One chunk of five bytes, the zero chunk, the trailers and the closing blank line. Every
  // trailer passed in must end in its own CRLF, or it would run into that blank line.
  auto chunked = [](std::string trailers) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n" + trailers + "\r\n";
  };
  std::string many_trailers;
  // Each value of 60,000 bytes can be stored on its own. The twenty together come to over
  // 1,200,000 bytes, past the header limit of 1,048,576, so it is the sum that is refused.
  for (int i = 0; i < 20; ++i) many_trailers += "X-T" + std::to_string(i) + ": " + std::string(60000, 't') + "\r\n";
  struct Case {
    std::string name;
    std::string raw;
    int status;
  };
  // The first three cases pin the boundary: a value of 65,533 bytes is stored, one byte more is
  // 431. For Content-Length, 2000000 exceeds the body limit of 1,048,576 and fifteen nines still
  // fit in 64 bits, so both are sizes that are too large, 413. Twenty-three nines don't fit, so
  // the field is malformed, 400.
  const std::vector<Case> cases = {
      {"header value of 65,534 bytes", "GET /health HTTP/1.1\r\nX-Big: " + std::string(65534, 'v') + "\r\n\r\n", 431},
      {"header name of 65,534 bytes", "GET /health HTTP/1.1\r\n" + std::string(65534, 'n') + ": v\r\n\r\n", 431},
      {"header value of 65,533 bytes is stored", "GET /health HTTP/1.1\r\nX-Big: " + std::string(65533, 'v') + "\r\n\r\n",
       200},
      {"header block over the limit", "GET /health HTTP/1.1\r\n" + many_trailers + "\r\n", 431},
      {"chunked trailer value of 70,000 bytes", chunked("X-T: " + std::string(70000, 't') + "\r\n"), 431},
      {"chunked trailers over the header limit", chunked(many_trailers), 431},
      {"short chunked trailer", chunked("X-T: fine\r\n"), 200},
      {"Content-Length over the default body limit", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n",
       413},
      {"Content-Length beyond any size", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999999\r\n\r\n", 413},
      {"Content-Length past 64 bits", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpConnection conn(server.port());
    ASSERT_TRUE(conn.send_raw(c.raw));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    // After a refusal the unread rest of the request may still arrive, and on an open connection
    // it would be taken for the next request. The 200 cases make no claim about closing.
    if (c.status != 200) {
      EXPECT_TRUE(conn.closed_by_server());
    }
    EXPECT_TRUE(healthy(server.port()));
  }
}

TEST_F(ServerHardeningTest, GuardsDecideOnTheHeadersAndARefusedBodyIsNeverRead) {
  test::RunningHttpServer server(router, options());
  // Ends after a header line, without the blank line, so a case can add more headers. The
  // announced 1,000,000 bytes are below the body limit of 1,048,576, so size can't be the reason
  // for the refusal.
  const std::string big_post = "POST /guarded/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n";

  // The refusal comes while the body is still unsent: only the headers were needed.
  test::HttpConnection refused(server.port());
  ASSERT_TRUE(refused.send_raw(big_post + "\r\n"));
  auto a = refused.read_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 401);
  EXPECT_EQ(a->header("connection"), "close");
  // What the client sends on is dropped, then the connection closes.
  EXPECT_TRUE(refused.send_raw(std::string(64 << 10, 'b')));
  EXPECT_TRUE(refused.closed_by_server());

  // No interim answer invites the body of a refused request.
  test::HttpConnection expecting(server.port());
  // read_answer returns an interim answer as an answer of its own, so a 100 sent before the
  // refusal would show up here in place of the 401.
  ASSERT_TRUE(expecting.send_raw(big_post + "Expect: 100-continue\r\n\r\n"));
  auto b = expecting.read_answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 401);

  // A body sent along with a refused request's headers is not buffered for the guard.
  test::HttpConnection eager(server.port());
  // Headers and body go out in one write, so the five bytes may already have reached the server
  // when the guard runs. The flag checked further down shows whether the guard saw them.
  ASSERT_TRUE(eager.send_raw("POST /guarded/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  auto c = eager.read_answer();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, 401);

  // Admitted, the body is read and the connection stays for the next request.
  test::HttpConnection admitted(server.port());
  // Both rounds share one connection. Had the first body not been consumed exactly, its remains
  // would be parsed as the start of the second request.
  for (std::string body : {"first", "second"}) {
    auto d = admitted.request("POST", "/guarded/echo", {{"X-Key", "k"}}, body);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
    EXPECT_EQ(d->body, body);
  }
  // Covers the admitted requests too: the guard runs before the body is read even when it lets the
  // request through, and only the handler behind it sees the content.
  EXPECT_FALSE(body_seen_by_guard);

  // A body for a route that doesn't exist is not read either.
  test::HttpConnection unrouted(server.port());
  ASSERT_TRUE(unrouted.send_raw("POST /nope HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
  auto e = unrouted.read_answer();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 404);
  EXPECT_TRUE(unrouted.closed_by_server());
  EXPECT_TRUE(healthy(server.port()));
}

TEST_F(ServerHardeningTest, ARouteThatTakesNoBodyAnswersWithoutReadingOne) {
  test::RunningHttpServer server(router, options());
  struct Case {
    std::string name;
    std::string raw;
    std::string body;  // the answer's
    // True where the request announces a body that its route doesn't read. The bytes left over
    // would be mistaken for a next request, so the connection can't be reused.
    bool closes;
  };
  // Past the body limit of 1,048,576, yet the answer is 200 and not 413: the limit is not applied
  // to a body that nobody reads.
  const std::string big = "Content-Length: 2000000\r\n";
  // Several bodies are deliberately incomplete. The chunked one lacks its zero chunk, and the
  // large one sends 100,000 of 2,000,000 bytes, so a server that waited for the end of either
  // could not give the expected answer.
  const std::vector<Case> cases = {
      {"GET with a small body", "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", R"({"status":"ok"})",
       true},
      {"GET with a body past every limit", "GET /health HTTP/1.1\r\nHost: x\r\n" + big + "\r\n" + std::string(100000, 'b'),
       R"({"status":"ok"})", true},
      {"GET with a chunked body", "GET /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       R"({"status":"ok"})", true},
      // No 100 Continue: the first answer is the final one.
      {"GET that expects to continue", "GET /health HTTP/1.1\r\nHost: x\r\n" + big + "Expect: 100-continue\r\n\r\n",
       R"({"status":"ok"})", true},
      {"DELETE with a body", "DELETE /item HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "deleted", true},
      {"GET whose route takes a body", "GET /search HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "hello",
       false},
      {"POST reads its body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "hello", false},
      {"GET without a body stays open", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", R"({"status":"ok"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpConnection conn(server.port());
    ASSERT_TRUE(conn.send_raw(c.raw));
    auto a = conn.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, c.body);
    if (c.closes) {
      EXPECT_EQ(a->header("connection"), "close");
      EXPECT_TRUE(conn.closed_by_server());
    } else {
      // A second request on the same connection shows that it stayed open and that no byte of the
      // first body was left in the stream.
      auto again = conn.request("GET", "/health");
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 200);
    }
  }
  EXPECT_TRUE(healthy(server.port()));
}

TEST_F(ServerHardeningTest, AFullListenerClosesTheConnectionThatWaitedLongest) {
  test::RunningHttpServer server(router, patient(4));
  // Three that never send a byte, then one idle after its answer.
  std::vector<std::unique_ptr<test::HttpConnection>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<test::HttpConnection>(server.port(), 5s, "127.0.0.1"));
    // Waiting until the server has counted each connection fixes their order of arrival: silent[0]
    // is the oldest, silent[2] the youngest.
    ASSERT_TRUE(test::eventually([&] { return server.server().connections() == silent.size(); }));
  }
  test::HttpConnection kept(server.port(), 5s, other_ip);
  // The fourth connection fills the listener. Its wait starts anew after this answer, which puts
  // it behind all three silent ones in the order of closing.
  ASSERT_EQ(kept.request("GET", "/health")->status, 200);

  // Each newcomer is served in the place of the oldest silent one.
  std::vector<std::unique_ptr<test::HttpConnection>> newcomers;
  // The newcomers stay open in the vector, so the listener is full again for the second one. The
  // first takes the place of silent[0], the second that of silent[1].
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    newcomers.push_back(std::make_unique<test::HttpConnection>(server.port(), 5s, third_ip));
    auto a = newcomers.back()->request("GET", "/health");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_TRUE(silent[i]->closed_by_server());
  }
  // Younger than the silent third, the kept-alive connection is still served.
  auto again = kept.request("GET", "/health");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // What remains is silent[2], kept and the two newcomers. The count is polled because it may lag
  // behind what the clients observe.
  EXPECT_TRUE(test::eventually([&] { return server.server().connections() == 4; }));
}

TEST_F(ServerHardeningTest, ConnectionsInFlightAreNeverClosedForRoom) {
  // Room for exactly the WebSocket and the two held requests, so the next client finds the
  // listener full.
  test::RunningHttpServer server(router, patient(3));
  EchoClient ws(server.port());
  ASSERT_EQ(ws.roundtrip("before"), "before");
  std::vector<std::unique_ptr<test::HttpConnection>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<test::HttpConnection>(server.port(), 10s));
    ASSERT_TRUE(held.back()->send_raw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // Until its handler runs, a connection still counts as waiting on its client and could be closed
  // for room. The newcomer must not arrive before both are in flight.
  ASSERT_TRUE(test::eventually([&] { return holding == 2; }));

  // Nothing waits on its client: the newcomer is refused, nobody closed.
  test::HttpConnection refused(server.port(), 5s, other_ip);
  // Nothing was sent on this connection: the 503 comes on arrival, without waiting for a request.
  auto r = refused.read_answer();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(ws.roundtrip("during"), "during");

  released = true;
  for (auto& h : held) {
    auto a = h->read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "held");
  }
  // Idle now, they make room; the WebSocket stays.
  EXPECT_TRUE(healthy(server.port(), other_ip));
  EXPECT_TRUE(healthy(server.port(), other_ip));
  EXPECT_EQ(ws.roundtrip("after"), "after");
}

TEST(ServerConnectionCap, FollowsTheDescriptorLimitAndNeverFallsBelowSixteenAddresses) {
  // The descriptor limit belongs to the whole process, so it is put back at the end, or later
  // tests would run under the changed value.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t descriptors;
    std::size_t per_address;
    std::size_t explicit_cap;
    std::size_t want;
  };
  // The larger of two numbers wins unless a cap is configured. 20000 descriptors give 10000
  // against 16 * 256 = 4096; 1024 give 512, so 4096 stands; with 1000 per address, 16 * 1000 =
  // 16000 beats 10000.
  const std::vector<Case> cases = {
      {20000, 256, 0, 10000},  // half the descriptors
      {1024, 256, 0, 4096},    // 16 addresses' worth at least
      {20000, 1000, 0, 16000},
      {20000, 256, 8, 8},      // as configured
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.descriptors);
    // A soft limit can't be set above the hard one, so a machine with a lower hard limit skips the
    // case.
    if (c.descriptors > saved.rlim_max) continue;
    // Starting from the saved limits leaves the hard limit alone. An unprivileged process that
    // lowered it could not raise it again.
    rlimit files = saved;
    files.rlim_cur = c.descriptors;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ServerOptions o;
    o.max_connections_per_address = c.per_address;
    o.max_connections = c.explicit_cap;
    EXPECT_EQ(connection_cap(o), c.want);
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Half of 131,074 is 65,537, one more than the ceiling, so a result of 65,536 shows that the
  // value was clamped.
  if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max >= 2 * 65536 + 2) {
    rlimit files = saved;
    files.rlim_cur = 2 * 65536 + 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    EXPECT_EQ(connection_cap(ServerOptions{}), 65536u);  // the ceiling
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  }
}

TEST_F(ServerHardeningTest, OneAddressCannotTakeTheListener) {
  ServerOptions o = options();
  o.max_connections_per_address = 2;
  test::RunningHttpServer server(router, o);
  // Held by pointer so that the test can close this connection midway with reset().
  auto held = std::make_unique<test::HttpConnection>(server.port(), 5s, "127.0.0.1");
  test::HttpConnection other(server.port(), 5s, "127.0.0.1");
  ASSERT_EQ(held->request("GET", "/health")->status, 200);
  ASSERT_EQ(other.request("GET", "/health")->status, 200);

  test::HttpConnection third(server.port(), 5s, "127.0.0.1");
  // Both earlier connections are idle by now, yet neither is closed to make room: an address at
  // its own limit is refused, unlike a newcomer to a full listener.
  auto refused = third.read_answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_TRUE(healthy(server.port(), other_ip));

  // A closed connection gives its place back.
  held.reset();
  // The server learns of the close in its own time. Until then an attempt is refused and healthy()
  // returns false, so it is repeated for up to a second.
  EXPECT_TRUE(test::eventually([&] { return healthy(server.port(), "127.0.0.1"); }, 1s));
}

TEST(ServerFailures, WhatAHandlerOrGuardThrowsEndsOnlyItsRequest) {
  test::LogCapture quiet{base::log::Level::info};
  Router router;  // no recovery middleware: the server itself contains the failure
  router.get("/health", [](Request&) { return text(Status::ok, "ok"); });
  // The return type is spelled out because a lambda that does nothing but throw would be deduced
  // to return void.
  router.post("/throws", [](Request&) -> Response { throw std::runtime_error("handler failed"); });
  auto guarded = router.group("/guarded", {[](Request&, const Next&) -> boost::asio::awaitable<Response> {
    throw std::length_error("guard failed");
    // Never reached, but its presence makes the lambda a coroutine, so the exception surfaces when
    // the guard is awaited and not at the call itself.
    co_return empty(Status::no_content);
  }});
  guarded.post("/x", [](Request&) { return empty(Status::no_content); });
  test::RunningHttpServer server(router, ServerOptions{});
  struct Case {
    std::string name;
    std::string target;
  };
  for (const auto& c : {Case{"handler", "/throws"}, Case{"guard before the body", "/guarded/x"}}) {
    SCOPED_TRACE(c.name);
    test::HttpConnection conn(server.port());
    auto a = conn.request("POST", c.target, {}, "body");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    auto health = test::http_request(server.port(), "GET", "/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
}

}  // namespace
}  // namespace cvbgp::http
