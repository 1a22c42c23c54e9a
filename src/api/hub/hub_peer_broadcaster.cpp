/*
 * Periodically lists the neighbours on the worker pool and broadcasts a summary through the hub;
 * without clients the listing is skipped.
 */
#include "api/hub/hub_peer_broadcaster.hpp"

#include "base/ticker.hpp"

namespace cvbgp::api {

base::Json peer_status_summary(const base::Json& peers) {
  std::int64_t total = peers.is_array() ? static_cast<std::int64_t>(peers.size()) : 0;
  std::int64_t established = 0;
  if (peers.is_array()) {
    for (const auto& p : peers) {
      // A record without a text status counts as down: five records, three of them established,
      // give total 5 and down 2.
      auto it = p.is_object() ? p.find("status") : p.end();
      if (it != p.end() && it->is_string() && it->get_ref<const std::string&>() == "established") ++established;
    }
  }
  base::Json j = base::Json::object();
  j["peers"] = peers;
  j["total"] = total;
  j["established"] = established;
  j["down"] = total - established;
  return j;
}

boost::asio::awaitable<void> PeerBroadcaster::tick(const base::Context& ctx) {
  if (hub_.client_count() == 0) co_return;
  auto peers = co_await pool_.run([&] { return source_.list_neighbors(ctx); });
  if (!peers) co_return;
  hub_.broadcast(WSMessage::now("peers.status", peer_status_summary(*peers)));
}

boost::asio::awaitable<void> PeerBroadcaster::run(base::Context ctx, std::chrono::milliseconds interval) {
  // Spelled out: g++ 12 miscompiles a co_await in a loop condition.
  while (true) {
    // The wait starts after the previous tick has finished, so a slow listing lengthens the gap
    // and two ticks never overlap.
    bool slept = co_await base::sleep_for(ctx, interval);
    if (!slept) break;
    co_await tick(ctx);
  }
}

}  // namespace cvbgp::api
