// A blocking WebSocket client on 127.0.0.1 for tests against a running
// listener's "/ws": handshake with the caller's headers, reads bounded by a
// receive timeout, every text it read kept for checks over the whole stream.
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
      : ws_(io_) {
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

  // The next message; also recorded in texts().
  base::Result<base::Json> next() {
    if (!open()) return base::fail("read: the stream is not open");
    buffer_.clear();
    boost::system::error_code ec;
    ws_.read(buffer_, ec);
    if (ec) return base::fail("read: {}", ec.message());
    texts_.push_back(boost::beast::buffers_to_string(buffer_.data()));
    return base::parse_json(texts_.back());
  }

  // Reads until a message of `type` that `match` accepts, for at most
  // `limit`; messages passed over are still recorded.
  std::optional<base::Json> wait_for(std::string_view type, const std::function<bool(const base::Json&)>& match,
                                     std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto m = next();
      if (!m) return std::nullopt;
      if (m->is_object() && m->value("type", "") == type && match(*m)) return std::move(*m);
    }
    return std::nullopt;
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
  boost::beast::websocket::response_type response_;
  boost::beast::flat_buffer buffer_;
  boost::system::error_code error_;
  bool closed_ = false;
  std::vector<std::string> texts_;
};

}  // namespace cvbgp::test
