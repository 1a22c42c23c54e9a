/*
 * Starts a server for each test and drives its "/ws" endpoint over real loopback sockets, so the
 * upgrade, the hub and the per-connection limits are exercised together. A small blocking client
 * performs the handshake and parses what arrives, while the tests push events straight into the
 * server's hub or let a broadcaster do it. The hub's client count is the shared signal: tests poll
 * it to learn that a connection has been registered or dropped. Where reading and sending must
 * overlap, a helper thread runs one side and is joined before the objects it uses go away.
 */
#include "api/hub/ws_endpoint.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "api/hub/hub_peer_broadcaster.hpp"
#include "auth_fixture.hpp"
#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"

namespace cvbgp::api {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kKey = {{"X-CV-Admin-Key", "cvadm_local-secret"}};

// A blocking WebSocket client; reads give up after the receive timeout.
struct WsClient {
  boost::asio::io_context io;
  // Built on io, so io has to stay declared before it.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  boost::beast::flat_buffer buffer;
  boost::beast::websocket::response_type response;
  boost::system::error_code handshake_error;

  // A rcvbuf of 0 keeps the system's default receive buffer. The handshake uses the error_code
  // overload, so a refused upgrade does not throw and its HTTP response stays readable through
  // status(); a failed connect still throws.
  WsClient(std::uint16_t port, const Headers& headers, int rcvbuf = 0) {
    ws.set_option(boost::beast::websocket::stream_base::decorator([headers](boost::beast::websocket::request_type& r) {
      for (const auto& [k, v] : headers) r.set(k, v);
    }));
    auto& sock = ws.next_layer();
    // Opened by hand because the options below need a native handle, and a small receive buffer
    // should be in place before connect negotiates the TCP window.
    sock.open(boost::asio::ip::tcp::v4());
    if (rcvbuf > 0) ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    ws.handshake(response, "127.0.0.1", "/ws", handshake_error);
  }
  bool open() const { return !handshake_error; }
  int status() const { return static_cast<int>(response.result_int()); }

  // Fails both when the read fails, as on a closed connection, and when the message is not JSON.
  // The buffer is reused and read() appends to it, so without the clear a second message would be
  // parsed glued to the first.
  base::Result<base::Json> next() {
    buffer.clear();
    boost::system::error_code ec;
    ws.read(buffer, ec);
    if (ec) return base::fail("read: {}", ec.message());
    return base::parse_json(boost::beast::buffers_to_string(buffer.data()));
  }
  bool send(const std::string& text) {
    boost::system::error_code ec;
    ws.write(boost::asio::buffer(text), ec);
    return !ec;
  }
};

TEST(WebSocketEndpoint, Handshakes) {
  testing::AuthServer s;
  std::string cookie = "bgp_session=" + *s.sign_in().first;
  struct Case {
    std::string name;
    Headers headers;
    int status;  // 101: upgraded
  } cases[] = {
      {"no credentials", {}, 401},
      {"bad key", {{"X-CV-Admin-Key", "cvadm_nope"}}, 401},
      {"key, no Origin", kKey, 101},
      {"key, foreign Origin", {kKey[0], {"Origin", "https://evil.example"}}, 403},
      {"session, own Origin", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1"}}, 101},
      {"session, own host on another port", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:9"}}, 403},
  };
  for (const auto& c : cases) {
    WsClient ws(s.port(), c.headers);
    EXPECT_EQ(ws.status(), c.status) << c.name;
    EXPECT_EQ(ws.open(), c.status == 101) << c.name;
    if (c.status == 401) {
      EXPECT_NE(ws.response.body().find("\"error\""), std::string::npos) << c.name;
    }
  }
}

TEST(WebSocketEndpoint, BroadcastReachesClients) {
  testing::AuthServer s;
  WsClient a(s.port(), kKey), b(s.port(), kKey);
  ASSERT_TRUE(a.open() && b.open());
  // A finished handshake on the client side does not prove that the hub has registered the
  // connection; an event broadcast before that would miss the client.
  ASSERT_TRUE(test::eventually([&] { return s.hub().client_count() == 2; }));
  s.hub().broadcast(WSMessage::now("peer.created", {{"ip", "192.0.2.7"}, {"edge", ""}}));
  for (auto* c : {&a, &b}) {
    auto m = c->next();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ((*m)["type"], "peer.created");
    EXPECT_EQ((*m)["data"]["ip"], "192.0.2.7");
    EXPECT_TRUE(base::parse_rfc3339((*m)["time"].get<std::string>()));
  }
}

class TwoPeers : public PeerStatusSource {
 public:
  base::Result<base::Json> list_neighbors(const base::Context&) override {
    // One established and one active neighbour: the summary must count any state of this pair
    // other than established as down, giving total 2, established 1, down 1.
    return base::Json::parse(R"([{"address":"192.0.2.1","status":"established"},{"address":"192.0.2.2","status":"active"}])");
  }
};

TEST(WebSocketEndpoint, PeerStatusOnEachTick) {
  testing::AuthServer s;
  base::WorkerPool pool(1);
  TwoPeers peers;
  PeerBroadcaster broadcaster(s.hub(), peers, pool);
  auto ctx = base::Context::background().with_cancel();
  boost::asio::io_context io;
  boost::asio::co_spawn(io, broadcaster.run(ctx, 50ms), boost::asio::detached);
  std::thread ticker([&] { io.run(); });

  // Connects while the ticker is already running; no wait for registration is needed, since a
  // missed tick is followed by another.
  WsClient c(s.port(), kKey);
  ASSERT_TRUE(c.open());
  for (int i = 0; i < 3; ++i) {
    auto m = c.next();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ((*m)["type"], "peers.status");
    EXPECT_EQ((*m)["data"]["total"], 2);
    EXPECT_EQ((*m)["data"]["established"], 1);
    EXPECT_EQ((*m)["data"]["down"], 1);
  }
  // Cancelling ends the broadcaster's coroutine, which leaves io.run() without work so that the
  // join can return. Both must happen before the broadcaster, pool and hub are destroyed.
  ctx.cancel();
  ticker.join();
}

TEST(WebSocketEndpoint, IncomingMessageLimit) {
  testing::AuthServer s;
  WsClient c(s.port(), kKey);
  ASSERT_TRUE(c.open());
  ASSERT_TRUE(test::eventually([&] { return s.hub().client_count() == 1; }));
  // Checks both sides of the limit: after 512 bytes the client still receives a broadcast, after
  // 513 its next read fails and the hub forgets it.
  ASSERT_TRUE(c.send(std::string(512, 'a')));
  s.hub().broadcast(WSMessage::now("sync.complete"));
  auto m = c.next();
  ASSERT_TRUE(m) << "512 bytes closed the connection: " << m.error().message();
  EXPECT_EQ((*m)["type"], "sync.complete");

  ASSERT_TRUE(c.send(std::string(513, 'a')));
  EXPECT_FALSE(c.next());
  EXPECT_TRUE(test::eventually([&] { return s.hub().client_count() == 0; }));
}

TEST(WebSocketEndpoint, SlowClientDroppedOthersKeepReceiving) {
  testing::AuthServer s;
  WsClient slow(s.port(), kKey, 4096);  // never reads
  WsClient fast(s.port(), kKey);
  ASSERT_TRUE(slow.open() && fast.open());
  ASSERT_TRUE(test::eventually([&] { return s.hub().client_count() == 2; }));

  // 800 events of 32 KiB filler come to about 25 MiB, far beyond the slow client's 4096-byte
  // receive buffer.
  constexpr int kEvents = 800;
  std::atomic<int> received{0};
  std::atomic<bool> in_order{true};
  std::thread reader([&] {
    for (int i = 0; i < kEvents; ++i) {
      auto m = fast.next();
      if (!m) return;
      // The sequence number must equal the loop index, so a skipped, repeated or reordered event
      // clears the flag.
      if ((*m)["data"]["seq"] != i) in_order = false;
      ++received;
    }
  });
  const std::string filler(32 * 1024, 'x');  // fills the slow client's socket buffers quickly
  for (int i = 0; i < kEvents; ++i) {
    // Keep the fast reader within reach so only the stalled client falls behind.
    test::eventually([&] { return i - received.load() < 100; }, 10s);
    // The wait above caps the fast reader's lag: event 150 goes out once at least 51 have been
    // received. If that takes over 10 seconds the event is sent anyway, and the final counts
    // decide.
    s.hub().broadcast(WSMessage::now("wave.update", {{"seq", i}, {"filler", filler}}));
  }
  reader.join();
  EXPECT_EQ(received.load(), kEvents);
  EXPECT_TRUE(in_order.load());
  EXPECT_EQ(s.hub().client_count(), 1u);  // the slow one is gone
}

TEST(WebSocketEndpoint, PingKeepsReadersAndDropsTheSilent) {
  testing::AuthServerOptions o;
  // Several pings fit into one pong timeout, which keeps the test short.
  o.ws.ping_interval = 100ms;
  o.ws.connection.pong_timeout = 500ms;
  testing::AuthServer s(o);
  WsClient silent(s.port(), kKey);  // never reads, so never answers a ping
  WsClient reader(s.port(), kKey);
  ASSERT_TRUE(silent.open() && reader.open());
  std::atomic<int> events{0};
  std::thread t([&] {
    while (auto m = reader.next()) ++events;  // reading answers the pings
  });
  ASSERT_TRUE(test::eventually([&] { return s.hub().client_count() == 1; }));
  std::this_thread::sleep_for(700ms);  // longer than the pong timeout
  EXPECT_EQ(s.hub().client_count(), 1u);
  s.hub().broadcast(WSMessage::now("sync.complete"));
  // Exactly one event, although pings have arrived meanwhile: Beast handles control frames inside
  // read(), so next() returns only for data messages.
  EXPECT_TRUE(test::eventually([&] { return events.load() == 1; }));
  boost::system::error_code ec;
  // Unblocks the reader thread's pending read with an error, which ends its loop; without this the
  // join would wait on a connection that stays open.
  reader.ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  t.join();
}

}  // namespace
}  // namespace cvbgp::api
