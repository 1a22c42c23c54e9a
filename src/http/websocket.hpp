// WebSocket upgrade for a handler. The handler answers with upgrade(); after
// the middleware chain the server completes the handshake and runs the given
// function on the connection for as long as it lasts:
//
//   router.get("/ws", [](Request& req) {
//     return upgrade(req, {}, [](Result<std::shared_ptr<WebSocket>> ws) -> awaitable<void> { ... });
//   });
//
// One task may read while another writes (a read pump and a write pump);
// reads and writes are each used by one task at a time. Both run on the
// connection's strand. Incoming pings are answered by the layer itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/websocket_options.hpp"

namespace cvbgp::http {

class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  ~WebSocket();

  // The next text or binary message. Fails when the peer closes, sends a
  // message over the size limit, or no pong came within the pong timeout.
  boost::asio::awaitable<Result<std::string>> read();
  // One text frame, within the write timeout.
  boost::asio::awaitable<Result<void>> write_text(std::string_view text);
  // A ping with an empty payload, within the write timeout; answering pongs
  // renew the pong timeout.
  boost::asio::awaitable<Result<void>> ping();
  // A close frame (a failure is ignored), then the connection is closed.
  boost::asio::awaitable<void> close();
  // Closes the connection at once; pending reads and writes fail. Thread-safe.
  void abort();

 private:
  std::shared_ptr<Impl> impl_;
};

// The answer that upgrades `req`; 400 {"error": "websocket upgrade required"}
// when the request is not a WebSocket handshake.
Response upgrade(const Request& req, WebSocketOptions options, WebSocketHandler handler);

}  // namespace cvbgp::http
