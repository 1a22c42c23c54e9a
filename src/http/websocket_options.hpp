// Settings of one upgraded WebSocket connection.
#pragma once

#include <chrono>
#include <cstddef>

namespace cvbgp::http {

struct WebSocketOptions {
  std::size_t max_message = 512;                                       // bytes of one incoming message
  std::chrono::milliseconds write_timeout{std::chrono::seconds(10)};   // per frame
  std::chrono::milliseconds pong_timeout{std::chrono::seconds(60)};    // dropped without a pong this long; 0 = never
};

}  // namespace cvbgp::http
