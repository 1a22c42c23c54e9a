#include "api/hub/ws_endpoint.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/auth/guard_origin.hpp"
#include "api/auth/session_user.hpp"
#include "base/log.hpp"

namespace cvbgp::api {

http::Response handle_websocket(WSHub& hub, const http::Request& req, WSEndpointOptions options) {
  std::string_view origin = req.header("Origin");
  if (!origin.empty() && !same_origin(origin, req.header("Host")))
    return http::error(http::Status::forbidden, "origin not allowed");
  auto ping_interval = options.ping_interval;
  const SessionRevocations* revocations = options.revocations;
  // Left by the API guard for a caller admitted by the session cookie.
  const std::string* fingerprint = req.value<std::string>(std::string(kSessionKey));
  std::string session = fingerprint ? *fingerprint : std::string();
  return http::upgrade(
      req, options.connection,
      [&hub, ping_interval, revocations, session = std::move(session)](
          base::Result<std::shared_ptr<http::WebSocket>> ws) -> boost::asio::awaitable<void> {
        if (!ws) {
          base::log::error("WebSocket upgrade failed", {{"error", ws.error()}});
          co_return;
        }
        auto executor = co_await boost::asio::this_coro::executor;
        auto client = std::make_shared<WSClient>(executor, *ws, WSClient::kQueueCapacity, session);
        hub.add_client(client);
        // A logout between the guard and here closed the session's streams
        // before this one joined; the revocation came first, so it shows here.
        if (revocations && !session.empty() && revocations->revoked(session)) {
          hub.remove_client(client);
          co_return;
        }
        base::log::debug("WebSocket client connected");
        boost::asio::co_spawn(executor, client->write_pump(hub, ping_interval), boost::asio::detached);
        co_await client->read_pump(hub);
      });
}

}  // namespace cvbgp::api
