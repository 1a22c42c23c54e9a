// The server's side of an upgrade: the handshake on an accepted socket.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/websocket.hpp"

namespace cvbgp::http::internal {

boost::asio::awaitable<Result<std::shared_ptr<WebSocket>>> accept_websocket(boost::asio::ip::tcp::socket socket,
                                                                            const Message& request,
                                                                            const WebSocketOptions& options);

}  // namespace cvbgp::http::internal
