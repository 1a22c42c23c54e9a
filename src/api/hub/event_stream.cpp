/*
 * Passes events to the hub and runs the periodic peer summary.
 */
#include "api/hub/event_stream.hpp"

#include "api/hub/hub_bgp_peers.hpp"
#include "api/hub/hub_peer_broadcaster.hpp"
#include "api/hub/ws_message.hpp"

namespace cvbgp::api::hub {

void EventStream::broadcast(std::string type, base::Json data) {
  hub_.broadcast(WSMessage::now(std::move(type), std::move(data)));
}

boost::asio::awaitable<void> EventStream::run_peer_broadcaster(base::Context ctx, std::chrono::milliseconds interval) {
  // Both objects live in this coroutine's frame, so the references the broadcaster holds stay
  // valid until run() returns.
  BgpPeerSource source(deps_.bgp);
  PeerBroadcaster broadcaster(hub_, source, deps_.pool);
  co_await broadcaster.run(std::move(ctx), interval);
}

}  // namespace cvbgp::api::hub
