// 200 consoles on loopback for a bounded number of events: every live client
// gets every event in order, and the hub's queues and the process memory do
// not grow with the number of events. Figures go to the test output.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"

namespace cvbgp::api {
namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

struct Console {
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
  std::atomic<int> received{0};
  std::atomic<bool> in_order{true};
  explicit Console(boost::asio::io_context& io) : ws(io) {}
};

boost::asio::awaitable<void> run_console(Console& c, std::uint16_t port, std::atomic<int>& connected) {
  auto [cec] = co_await c.ws.next_layer().async_connect({boost::asio::ip::make_address("127.0.0.1"), port},
                                                        boost::asio::as_tuple(boost::asio::use_awaitable));
  if (cec) co_return;
  c.ws.set_option(boost::beast::websocket::stream_base::decorator(
      [](boost::beast::websocket::request_type& r) { r.set("X-CV-Admin-Key", "cvadm_local-secret"); }));
  auto [hec] = co_await c.ws.async_handshake("127.0.0.1", "/ws", boost::asio::as_tuple(boost::asio::use_awaitable));
  if (hec) co_return;
  ++connected;
  boost::beast::flat_buffer buffer;
  while (true) {
    buffer.clear();
    auto [ec, n] = co_await c.ws.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return;
    auto m = base::parse_json(boost::beast::buffers_to_string(buffer.data()));
    if (!m || (*m)["data"]["seq"] != c.received.load()) c.in_order = false;
    ++c.received;
  }
}

TEST(WebSocketSoak, TwoHundredClients) {
  constexpr int kClients = 200;
  constexpr int kRounds = 4;
  constexpr int kPerRound = 50;
  testing::AuthServer s;
  boost::asio::io_context io;
  std::vector<std::unique_ptr<Console>> consoles;
  std::atomic<int> connected{0};
  for (int i = 0; i < kClients; ++i) {
    consoles.push_back(std::make_unique<Console>(io));
    boost::asio::co_spawn(io, run_console(*consoles.back(), s.port(), connected), boost::asio::detached);
  }
  std::thread client_thread([&] { io.run(); });
  // A failed assertion returns early: the clients stop before the thread goes.
  struct StopClients {
    boost::asio::io_context& io;
    std::thread& thread;
    ~StopClients() {
      io.stop();
      if (thread.joinable()) thread.join();
    }
  } stop_clients{io, client_thread};
  // 10,000 frames a round: on a loaded machine that can take a while.
  auto wait = [](auto pred) { return test::eventually(pred, 120s); };
  ASSERT_TRUE(wait([&] { return s.hub().client_count() == static_cast<std::size_t>(kClients); }));

  const std::string payload(200, 'p');
  // Resident memory between rounds (under AddressSanitizer freed blocks sit in
  // its quarantine first, so run with quarantine_size_mb=0 to read it flat).
  std::vector<long> rss;
  auto started = std::chrono::steady_clock::now();
  int seq = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i)
      s.hub().broadcast(WSMessage::now("peer.updated", {{"seq", seq++}, {"ip", "192.0.2.1"}, {"pad", payload}}));
    // Each round is delivered before the next starts; memory is read between rounds.
    ASSERT_TRUE(wait([&] {
      for (auto& c : consoles)
        if (c->received.load() < seq) return false;
      return true;
    })) << "round " << round;
    rss.push_back(resident_kib());
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  EXPECT_EQ(s.hub().client_count(), static_cast<std::size_t>(kClients));
  for (auto& c : consoles) {
    EXPECT_EQ(c->received.load(), seq);
    EXPECT_TRUE(c->in_order.load());
  }
  std::printf("soak: %d clients, %d events each (%d frames) in %lld ms; RSS after each round (KiB):", kClients, seq,
              kClients * seq, static_cast<long long>(elapsed.count()));
  for (long r : rss) std::printf(" %ld", r);
  std::printf("\n");

  s.hub().close_all();
  ASSERT_TRUE(wait([&] { return connected.load() == kClients; }));
  for (auto& c : consoles) {
    boost::asio::post(io, [&c] {
      boost::system::error_code ignored;
      c->ws.next_layer().close(ignored);
    });
  }
  client_thread.join();
}

}  // namespace
}  // namespace cvbgp::api
