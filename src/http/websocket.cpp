#include "http/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "http/internal/websocket_accept.hpp"

namespace cvbgp::http {

namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// Deadlines are timers that close the socket when they pass; pending reads and
// writes then fail. Everything runs on the socket's strand.
struct WebSocket::Impl : std::enable_shared_from_this<WebSocket::Impl> {
  Impl(boost::asio::ip::tcp::socket socket, WebSocketOptions opts)
      : ws(std::move(socket)), options(opts), pong_timer(ws.get_executor()), write_timer(ws.get_executor()) {}

  websocket::stream<boost::asio::ip::tcp::socket> ws;
  WebSocketOptions options;
  boost::asio::steady_timer pong_timer;
  boost::asio::steady_timer write_timer;
  boost::beast::flat_buffer buffer;

  void arm(boost::asio::steady_timer& timer, std::chrono::milliseconds after) {
    timer.expires_after(after);
    timer.async_wait([weak = weak_from_this(), &timer](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || timer.expiry() > Clock::now()) return;
      self->shut();
    });
  }
  void renew_pong() {
    if (options.pong_timeout.count() > 0) arm(pong_timer, options.pong_timeout);
  }
  void shut() {
    boost::system::error_code ignored;
    ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    ws.next_layer().close(ignored);
    pong_timer.cancel();
    write_timer.cancel();
  }
};

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

boost::asio::awaitable<Result<std::string>> WebSocket::read() {
  impl_->buffer.clear();
  auto [ec, n] = co_await impl_->ws.async_read(impl_->buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return base::fail("websocket read: {}", ec.message());
  (void)n;
  co_return boost::beast::buffers_to_string(impl_->buffer.data());
}

boost::asio::awaitable<Result<void>> WebSocket::write_text(std::string_view text) {
  impl_->ws.text(true);
  impl_->arm(impl_->write_timer, impl_->options.write_timeout);
  auto [ec, n] = co_await impl_->ws.async_write(boost::asio::buffer(text.data(), text.size()),
                                                boost::asio::as_tuple(boost::asio::use_awaitable));
  impl_->write_timer.cancel();
  (void)n;
  if (ec) co_return base::fail("websocket write: {}", ec.message());
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> WebSocket::ping() {
  impl_->arm(impl_->write_timer, impl_->options.write_timeout);
  auto [ec] = co_await impl_->ws.async_ping({}, boost::asio::as_tuple(boost::asio::use_awaitable));
  impl_->write_timer.cancel();
  if (ec) co_return base::fail("websocket ping: {}", ec.message());
  co_return Result<void>{};
}

boost::asio::awaitable<void> WebSocket::close() {
  if (impl_->ws.is_open()) {
    impl_->arm(impl_->write_timer, impl_->options.write_timeout);
    co_await impl_->ws.async_close(websocket::close_code::normal, boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  impl_->shut();
}

void WebSocket::abort() {
  boost::asio::dispatch(impl_->ws.get_executor(), [weak = std::weak_ptr<Impl>(impl_)] {
    if (auto self = weak.lock()) self->shut();
  });
}

Response upgrade(const Request& req, WebSocketOptions options, WebSocketHandler handler) {
  if (!websocket::is_upgrade(req.message())) return error(Status::bad_request, "websocket upgrade required");
  Response r;
  r.status = Status::switching_protocols;
  r.websocket = std::move(handler);
  r.websocket_options = options;
  return r;
}

namespace internal {

boost::asio::awaitable<Result<std::shared_ptr<WebSocket>>> accept_websocket(boost::asio::ip::tcp::socket socket,
                                                                            const Message& request,
                                                                            const WebSocketOptions& options) {
  // Shared so that the timers and abort() can hold it weakly.
  auto shared = std::make_shared<WebSocket::Impl>(std::move(socket), options);
  auto& ws = shared->ws;
  ws.read_message_max(options.max_message);
  ws.auto_fragment(false);
  ws.control_callback([raw = shared.get()](websocket::frame_type kind, boost::beast::string_view) {
    if (kind == websocket::frame_type::pong) raw->renew_pong();
  });
  shared->arm(shared->write_timer, options.write_timeout);
  auto [ec] = co_await ws.async_accept(request, boost::asio::as_tuple(boost::asio::use_awaitable));
  shared->write_timer.cancel();
  if (ec) {
    shared->shut();
    co_return base::fail("websocket upgrade: {}", ec.message());
  }
  shared->renew_pong();
  co_return std::make_shared<WebSocket>(std::move(shared));
}

}  // namespace internal
}  // namespace cvbgp::http
