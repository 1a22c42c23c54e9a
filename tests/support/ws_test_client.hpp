// A blocking WebSocket client on 127.0.0.1 for tests against a running
// listener's "/ws": handshake with the caller's headers, reads bounded in
// time, every text it read kept for checks over the whole stream.
// Header-only: it needs Boost and the base JSON only.
//
//   test::WsTestClient ws(port, {{"X-CV-Admin-Key", key}});
//   auto status = ws.wait_for("peers.status", [](const base::Json& m) { return m["data"]["established"] == 1; }, 15s);
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::test {

class WsTestClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // A read that waits longer than `read_timeout` fails; the stream is then
  // of no further use.
  WsTestClient(std::uint16_t port, const Headers& headers,
               std::chrono::milliseconds read_timeout = std::chrono::seconds(10))
      : ws_(io_), read_timeout_(read_timeout) {
    namespace websocket = boost::beast::websocket;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
      for (const auto& [k, v] : headers) r.set(k, v);
    }));
    auto& socket = ws_.next_layer();
    boost::system::error_code ec;
    socket.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) {
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
      tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    }
    if (!ec) ws_.handshake(response_, "127.0.0.1", "/ws", ec);
    error_ = ec;
  }
  ~WsTestClient() { close(); }
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  bool open() const { return !error_ && !closed_; }
  int status() const { return static_cast<int>(response_.result_int()); }
  std::string handshake_error() const { return error_.message(); }

  // The next message within `limit` (the constructor's read timeout when
  // zero); also recorded in texts(). The read is asynchronous and bounded
  // here: a blocking read would ignore SO_RCVTIMEO (Asio polls again without a
  // limit when the kernel's timed-out receive says "try again").
  base::Result<base::Json> next(std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    if (!open()) return base::fail("read: the stream is not open");
    if (limit.count() <= 0) limit = read_timeout_;
    buffer_.clear();
    bool done = false;
    boost::system::error_code ec;
    ws_.async_read(buffer_, [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      // A cancelled read leaves the stream unusable: the client is done.
      boost::system::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      closed_ = true;
      return base::fail("read: no message within {} ms", limit.count());
    }
    if (ec) return base::fail("read: {}", ec.message());
    texts_.push_back(boost::beast::buffers_to_string(buffer_.data()));
    return base::parse_json(texts_.back());
  }

  // Reads until a message of `type` that `match` accepts, for at most
  // `limit`; messages passed over are still recorded.
  std::optional<base::Json> wait_for(std::string_view type, const std::function<bool(const base::Json&)>& match,
                                     std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (m->is_object() && m->value("type", "") == type && match(*m)) return std::move(*m);
    }
  }

  // Every text read so far, in order.
  const std::vector<std::string>& texts() const { return texts_; }

  void close() {
    if (!open()) return;
    closed_ = true;
    boost::system::error_code ec;
    ws_.close(boost::beast::websocket::close_code::normal, ec);
    if (ec) ws_.next_layer().close(ec);
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::chrono::milliseconds read_timeout_;
  boost::beast::websocket::response_type response_;
  boost::beast::flat_buffer buffer_;
  boost::system::error_code error_;
  bool closed_ = false;
  std::vector<std::string> texts_;
};

}  // namespace cvbgp::test
