/*
 * Drives the WebSocket upgrade over real loopback connections. The fixture registers an echo
 * handler at /ws and again behind a header check at /guarded/ws; a test then starts a server on
 * that router and connects to it. On the server one coroutine reads and echoes while a second
 * pings the same socket, and missing pongs end the connection. A blocking Beast stream plays the
 * well-behaved client, and a raw TCP connection plays the silent one.
 */
#include "http/websocket.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

namespace websocket = boost::beast::websocket;

// Runs detached beside the echo loop and shares ownership of the socket, so the object stays alive
// until a ping fails. After a connection ends, this coroutine can linger until its next 100 ms
// tick.
boost::asio::awaitable<void> pinger(std::shared_ptr<WebSocket> ws) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
  while (true) {
    t.expires_after(100ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    if (!co_await ws->ping()) co_return;
  }
}

// An echo endpoint that pings every 100 ms and drops clients silent for 400 ms.
class WebSocketTest : public ::testing::Test {
 protected:
  WebSocketTest() {
    auto echo = [](Request& req) {
      // With a ping every 100 ms, a client has about four chances to answer within 400 ms. The
      // message limit applies to what is received: 16 bytes pass, although the echo of them is 21
      // bytes long.
      WebSocketOptions o{.max_message = 16, .write_timeout = 1s, .pong_timeout = 400ms};
      return upgrade(req, o, [](Result<std::shared_ptr<WebSocket>> ws) -> boost::asio::awaitable<void> {
        if (!ws) co_return;
        auto socket = *ws;
        boost::asio::co_spawn(co_await boost::asio::this_coro::executor, pinger(socket), boost::asio::detached);
        while (auto message = co_await socket->read()) {
          if (!co_await socket->write_text("echo:" + *message)) break;
        }
        co_await socket->close();
      });
    };
    router.get("/ws", echo);
    // Without X-Key this answers 401 and does not call next, so the upgrade handler is not reached
    // and the connection stays plain HTTP.
    auto guarded = router.group("/guarded", {[](Request& req, const Next& next) -> boost::asio::awaitable<Response> {
                                  if (req.header("X-Key").empty())
                                    co_return error(Status::unauthorized, "authorization required");
                                  co_return co_await next();
                                }});
    guarded.get("/ws", echo);
  }

  struct Client {
    boost::asio::io_context io;
    websocket::stream<boost::asio::ip::tcp::socket> ws{io};
    boost::beast::flat_buffer buffer;
    explicit Client(std::uint16_t port, std::string path = "/ws", std::string key = "") {
      // The decorator edits the upgrade request while the handshake builds it, so it has to be set
      // before handshake is called.
      if (!key.empty())
        ws.set_option(websocket::stream_base::decorator([key](websocket::request_type& r) { r.set("X-Key", key); }));
      ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
      timeval tv{.tv_sec = 3, .tv_usec = 0};
      ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // This overload throws on failure, so a refused upgrade would leave the constructor as an
      // exception. The refusals below are checked with plain HTTP requests instead.
      ws.handshake("127.0.0.1", path);
    }
    Result<std::string> roundtrip(const std::string& text) {
      boost::system::error_code ec;
      ws.write(boost::asio::buffer(text), ec);
      if (ec) return base::fail("write: {}", ec.message());
      // A Beast read appends to the buffer, so without this the second reply would come back with
      // the first in front of it.
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) return base::fail("read: {}", ec.message());
      return boost::beast::buffers_to_string(buffer.data());
    }
  };

  test::LogCapture quiet{base::log::Level::info};
  Router router;
};

TEST_F(WebSocketTest, EchoesUpToTheMessageLimitAndDropsLarger) {
  test::RunningHttpServer server(router);
  Client c(server.port());
  EXPECT_EQ(c.roundtrip("hi").value_or("failed"), "echo:hi");
  EXPECT_EQ(c.roundtrip(std::string(16, 'x')).value_or("failed"), "echo:" + std::string(16, 'x'));
  // The failure may surface in the write or in the read after it; roundtrip reports both as an
  // error.
  EXPECT_FALSE(c.roundtrip(std::string(17, 'x')));
  // The listener is unaffected.
  Client again(server.port());
  EXPECT_EQ(again.roundtrip("ok").value_or("failed"), "echo:ok");
}

TEST_F(WebSocketTest, ClientsAnsweringPingsStayAndSilentOnesAreDropped) {
  test::RunningHttpServer server(router);
  Client live(server.port());
  for (int i = 0; i < 8; ++i) {  // ~1.2 s, three times the pong timeout
    ASSERT_EQ(live.roundtrip("tick").value_or("failed"), "echo:tick") << "round " << i;
    // Beast answers pings while a read is in progress, so this client's pongs go out during the
    // next roundtrip. The pause must stay well below 400 ms, or the live client would be dropped
    // too.
    std::this_thread::sleep_for(150ms);
  }

  // A raw client completes the handshake and then never reads: no pongs.
  test::HttpConnection raw(server.port(), 3s);
  ASSERT_TRUE(raw.send_raw(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  auto start = std::chrono::steady_clock::now();
  // The loop takes in the handshake answer and the ping frames as plain bytes and sends nothing
  // back, so no pong reaches the server. The drop is due after roughly 400 ms, and the 2.5 s bound
  // leaves room for a slow machine.
  char chunk[256];
  boost::system::error_code ec;
  while (!ec) raw.socket().read_some(boost::asio::buffer(chunk), ec);
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

TEST_F(WebSocketTest, PlainRequestsAndRefusedGuardsAreNotUpgraded) {
  test::RunningHttpServer server(router);
  auto plain = test::http_request(server.port(), "GET", "/ws");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
  EXPECT_EQ(plain->body, R"({"error":"websocket upgrade required"})");

  const std::vector<std::pair<std::string, std::string>> upgrade_headers = {
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"}};
  auto refused = test::http_request(server.port(), "GET", "/guarded/ws", upgrade_headers);
  ASSERT_TRUE(refused);
  // The request carries a full set of upgrade headers, so this 401 comes from the guard and not
  // from the upgrade check that gave 400 above.
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"authorization required"})");

  Client admitted_client(server.port(), "/guarded/ws", "k");
  EXPECT_EQ(admitted_client.roundtrip("a").value_or("failed"), "echo:a");
}

}  // namespace
}  // namespace cvbgp::http
