// A small blocking HTTP/1.1 client for tests against a running server, with a
// receive timeout so a test never hangs. Header-only: it needs Boost only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace cvbgp::test {

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One connection to 127.0.0.1:port (or `host`, another loopback address);
// several requests may share it (keep-alive). `source` is the loopback address
// it comes from (default the kernel's choice).
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                          std::string_view source = {}, std::string_view host = "127.0.0.1")
      : socket_(io_) {
    boost::system::error_code ec;
    if (!source.empty()) {
      socket_.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) socket_.bind({boost::asio::ip::make_address(std::string(source)), 0}, ec);
    }
    if (!ec) socket_.connect({boost::asio::ip::make_address(std::string(host)), port}, ec);
    connected_ = !ec;
    if (connected_) {
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
      tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
  }
  bool connected() const { return connected_; }

  // Sends bytes as they are (for malformed requests).
  bool send_raw(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  std::optional<HttpAnswer> request(std::string_view method, std::string_view target,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string body = {}) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{http::string_to_verb(method), std::string(target), 11};
    req.set(http::field::host, "127.0.0.1");
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(socket_, req, ec);
    if (ec) return std::nullopt;
    return read_answer(method == "HEAD");
  }

  // Reads one answer (after send_raw).
  std::optional<HttpAnswer> read_answer(bool head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    parser.body_limit(64 << 20);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    HttpAnswer out;
    auto& res = parser.get();
    out.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = std::string(f.value());
    }
    out.body = std::move(res.body());
    return out;
  }

  // True when the server closed the connection (reads EOF or reset within the timeout).
  bool closed_by_server() {
    char c;
    boost::system::error_code ec;
    if (buffer_.size() > 0) return false;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

// One request on a fresh connection.
inline std::optional<HttpAnswer> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                              std::vector<std::pair<std::string, std::string>> headers = {},
                                              std::string body = {}) {
  HttpConnection c(port);
  if (!c.connected()) return std::nullopt;
  return c.request(method, target, std::move(headers), std::move(body));
}

}  // namespace cvbgp::test
