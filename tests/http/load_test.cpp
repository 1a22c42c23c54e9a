// The listener under 200 concurrent connections (busy keep-alive clients,
// slow writers and half-open connections) keeps answering /health. Bounded to
// a few seconds; figures are printed, not asserted.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "http/middleware.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_http_server.hpp"

namespace cvbgp::http {
namespace {

namespace beast_http = boost::beast::http;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

struct Load {
  std::uint16_t port;
  Clock::time_point until;
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
};

boost::asio::awaitable<bool> connect(boost::asio::ip::tcp::socket& s, std::uint16_t port) {
  auto [ec] = co_await s.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, kTuple);
  co_return !ec;
}

// Keep-alive requests every 50 ms (about 2,000 a second from 100 clients, a
// steady load rather than a flood: flooding is for bench/http); reconnects
// when the server closes.
boost::asio::awaitable<void> busy_client(Load& load) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer pace(ex);
  while (Clock::now() < load.until) {
    boost::asio::ip::tcp::socket s(ex);
    if (!co_await connect(s, load.port)) {
      ++load.failed;
      continue;
    }
    boost::beast::flat_buffer buffer;
    while (Clock::now() < load.until) {
      beast_http::request<beast_http::string_body> req{beast_http::verb::get, "/health", 11};
      req.set(beast_http::field::host, "127.0.0.1");
      auto [wec, wn] = co_await beast_http::async_write(s, req, kTuple);
      beast_http::response<beast_http::string_body> res;
      auto [rec, rn] = co_await beast_http::async_read(s, buffer, res, kTuple);
      if (wec || rec || res.result_int() != 200) {
        ++load.failed;
        break;
      }
      ++load.answered;
      pace.expires_after(50ms);
      co_await pace.async_wait(kTuple);
    }
  }
}

// Writes a request one byte every 50 ms, for as long as the server lets it.
boost::asio::awaitable<void> slow_client(Load& load) {
  auto ex = co_await boost::asio::this_coro::executor;
  static constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  boost::asio::steady_timer t(ex);
  while (Clock::now() < load.until) {
    boost::asio::ip::tcp::socket s(ex);
    if (!co_await connect(s, load.port)) co_return;
    for (char c : kRequest) {
      auto [ec, n] = co_await boost::asio::async_write(s, boost::asio::buffer(&c, 1), kTuple);
      if (ec || Clock::now() >= load.until) break;
      t.expires_after(50ms);
      co_await t.async_wait(kTuple);
    }
  }
}

// Connects, sends half a request line, and never says more.
boost::asio::awaitable<void> half_open_client(Load& load) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::ip::tcp::socket s(ex);
  if (!co_await connect(s, load.port)) co_return;
  static constexpr std::string_view kPartial = "GET /hea";
  co_await boost::asio::async_write(s, boost::asio::buffer(kPartial), kTuple);
  boost::asio::steady_timer t(ex, load.until);
  co_await t.async_wait(kTuple);
}

TEST(HttpLoad, HealthKeepsAnsweringUnder200Connections) {
  test::LogCapture quiet(base::log::Level::info);
  Router router;
  router.use(recovery()).use(request_logger());
  router.get("/health", [](Request&) { return json({{"status", "ok"}, {"version", "test"}}); });
  ServerOptions options;
  // Long enough that the half-open clients are all still held when the last
  // of the 200 connects, however slowly a loaded machine lets them in.
  options.header_timeout = 10s;
  options.read_timeout = 10s;
  test::RunningHttpServer server(router, options);

  // The clients stop with their context once the probes are done; `until`
  // only bounds a run whose probing never ends.
  Load load{server.port(), Clock::now() + 60s};
  boost::asio::io_context clients;
  for (int i = 0; i < 100; ++i) boost::asio::co_spawn(clients, busy_client(load), boost::asio::detached);
  for (int i = 0; i < 50; ++i) boost::asio::co_spawn(clients, slow_client(load), boost::asio::detached);
  for (int i = 0; i < 50; ++i) boost::asio::co_spawn(clients, half_open_client(load), boost::asio::detached);
  std::thread client_thread([&] { clients.run(); });

  std::size_t peak_connections = 0;
  // The connections pile up first, however slowly the machine lets them.
  test::eventually(
      [&] {
        peak_connections = std::max(peak_connections, server.server().connections());
        return peak_connections >= 150;
      },
      20s);
  std::vector<double> latencies_ms;
  int probe_failures = 0;
  const auto probe_end = Clock::now() + 2500ms;
  while (Clock::now() < probe_end) {
    auto start = Clock::now();
    auto a = test::http_request(server.port(), "GET", "/health");
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!a || a->status != 200 || a->body != R"({"status":"ok","version":"test"})") ++probe_failures;
    peak_connections = std::max(peak_connections, server.server().connections());
    std::this_thread::sleep_for(50ms);
  }
  clients.stop();
  client_thread.join();

  EXPECT_EQ(probe_failures, 0);
  ASSERT_FALSE(latencies_ms.empty());
  std::sort(latencies_ms.begin(), latencies_ms.end());
  double seconds = 2.5;
  std::printf("load: %zu probes, probe latency median %.2f ms, max %.2f ms; busy clients %ld answers (%.0f/s), %ld "
              "failures; peak open connections %zu\n",
              latencies_ms.size(), latencies_ms[latencies_ms.size() / 2], latencies_ms.back(), load.answered.load(),
              static_cast<double>(load.answered.load()) / seconds, load.failed.load(), peak_connections);
  EXPECT_GT(load.answered.load(), 0);
  EXPECT_GE(peak_connections, 150u);
}

}  // namespace
}  // namespace cvbgp::http
