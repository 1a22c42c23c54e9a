/*
 * Turns HTTP requests about BGP neighbours into calls on the edge's BGP server and answers with
 * JSON. Adding a peer provisions its session first, then stores the customer, then saves the
 * state, so a session that could not be set up is never stored by this path. Removal goes the same
 * way round: the neighbour goes first, the stored customer after it. Switching a session on or off
 * touches only the BGP server, and the two listings change nothing.
 */
#include "edge/api/peer_routes.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "edge/api/neighbor_address.hpp"
#include "http/blocking.hpp"

namespace cvbgp::edge::api {

namespace {

// The clock reading keeps ids apart when the same address is posted again without one. Address A
// posted 5 seconds after the epoch becomes peer-A-5000000000.
std::string minted_peer_id(const std::string& neighbor_ip) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return fmt::format("peer-{}-{}", neighbor_ip, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

}  // namespace

void PeerRoutes::add_to(http::Group& api) {
  api.get("/peers", http::on_pool(pool_, [this](http::Request& r) { return handle_list_peers(r); }));
  api.post("/peers", http::on_pool(pool_, [this](http::Request& r) { return handle_add_peer(r); }));
  api.del("/peers/:ip", http::on_pool(pool_, [this](http::Request& r) { return handle_remove_peer(r); }));
  api.post("/peers/:ip/enable", http::on_pool(pool_, [this](http::Request& r) { return handle_switch_peer(r, true); }));
  api.post("/peers/:ip/disable",
           http::on_pool(pool_, [this](http::Request& r) { return handle_switch_peer(r, false); }));
  api.get("/peers/:ip/received", http::on_pool(pool_, [this](http::Request& r) { return handle_peer_received(r); }));
}

http::Response PeerRoutes::handle_list_peers(http::Request& req) {
  auto neighbors = edge_.bgp()->list_neighbors(req.context());
  if (!neighbors) return http::error(http::Status::internal_server_error, neighbors.error());
  // The answer form of a neighbour leaves its password out.
  return http::json(base::Json(*neighbors));
}

http::Response PeerRoutes::handle_add_peer(http::Request& req) {
  CustomerPeer peer;
  if (auto bound = req.bind_json(peer); !bound) return http::bad_request(bound.error());
  // A held address answers 409, because the text is fine but the address is taken; other refusals
  // answer 400. This runs before an id is built from the address.
  if (auto refused = refuse_customer_address(edge_, req.context(), peer.neighbor_ip))
    return http::error(refused->held ? http::Status::conflict : http::Status::bad_request, refused->message);
  if (peer.id.empty()) peer.id = minted_peer_id(peer.neighbor_ip);
  if (auto r = edge_.provision_customer(req.context(), peer); !r)
    return http::error(http::Status::internal_server_error, r.error());
  // The peer is moved from here, so nothing after this line may read it. Saving has to follow, or
  // the new customer would be missing from the saved state.
  edge_.store_customer(std::move(peer));
  edge_.save_state();
  return http::json(http::Status::created, {{"status", "created"}});
}

http::Response PeerRoutes::handle_remove_peer(http::Request& req) {
  std::string ip(req.param("ip"));
  if (auto ok = check_neighbor_address(ip); !ok) return http::bad_request(ok.error());
  if (auto removed = edge_.bgp()->remove_neighbor(req.context(), ip); !removed) {
    // A saved peer whose neighbour is gone (its provisioning failed at start)
    // would otherwise come back at every start and could never be removed.
    bool held = edge_.bgp()->get_neighbor(req.context(), ip).has_value();
    // With the neighbour still held, the failure is real and the short circuit leaves the saved
    // customer alone. With it gone, dropping a saved customer counts as success, and only when
    // there was none to drop does the first error go out.
    if (held || !edge_.drop_customer(ip)) return http::error(http::Status::internal_server_error, removed.error());
  } else {
    // The result is not needed: the neighbour itself is gone, so the answer is "deleted" even when
    // no customer was saved for it.
    edge_.drop_customer(ip);
  }
  edge_.save_state();
  return http::json({{"status", "deleted"}});
}

http::Response PeerRoutes::handle_switch_peer(http::Request& req, bool enable) {
  std::string ip(req.param("ip"));
  if (auto ok = check_neighbor_address(ip); !ok) return http::bad_request(ok.error());
  auto neighbor = edge_.bgp()->get_neighbor(req.context(), ip);
  if (!neighbor) return http::error(http::Status::not_found, neighbor.error());
  // A copy: the BGP server's own record changes only under its lock. The
  // saved peer keeps its flag, so a restart restores it.
  auto changed = *neighbor;
  changed.is_enabled = enable;
  if (auto r = edge_.bgp()->update_neighbor(req.context(), std::move(changed)); !r)
    return http::error(http::Status::internal_server_error, r.error());
  return http::json({{"status", enable ? "enabled" : "disabled"}});
}

http::Response PeerRoutes::handle_peer_received(http::Request& req) {
  std::string ip(req.param("ip"));
  if (auto ok = check_neighbor_address(ip); !ok) return http::bad_request(ok.error());
  auto routes = edge_.bgp()->list_received_routes(req.context(), ip);
  if (!routes) return http::error(http::Status::internal_server_error, routes.error());
  // The count comes from the same list that is encoded, so the two agree within one answer.
  return http::json({{"peer", ip}, {"count", routes->size()}, {"routes", base::Json(*routes)}});
}

}  // namespace cvbgp::edge::api
