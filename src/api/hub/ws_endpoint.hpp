// GET "/ws": the handshake of the live event stream, behind the API guard.
// Accepts a request without Origin (a non-browser client) or one from the
// page's own host; any other origin gets 403 before the upgrade.
#pragma once

#include <chrono>

#include "api/auth/session_revocations.hpp"
#include "api/hub/hub.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/websocket_options.hpp"

namespace cvbgp::api {

struct WSEndpointOptions {
  http::WebSocketOptions connection{.max_message = 512,
                                    .write_timeout = std::chrono::seconds(10),
                                    .pong_timeout = std::chrono::seconds(60)};
  std::chrono::milliseconds ping_interval{std::chrono::seconds(30)};
  // The sessions ended at logout (outliving every connection): a stream
  // whose session ends while its handshake completes is closed at once.
  const SessionRevocations* revocations = nullptr;
};

// The hub must outlive every connection it serves.
http::Response handle_websocket(WSHub& hub, const http::Request& req, WSEndpointOptions options = {});

}  // namespace cvbgp::api
