/*
 * Decides whether an address may be used for a BGP neighbour. One check looks at the form of the
 * text alone. The other also gathers the addresses already held by this edge, the central route
 * reflector, the local routers and the current BGP sessions, and has the bgp library compare the
 * candidate with them; an empty result means no objection.
 */
#include "edge/api/neighbor_address.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include "edge/server.hpp"

namespace cvbgp::edge::api {

// Both IPv4 and IPv6 text pass; a host name does not, since make_address parses without looking
// names up.
base::Result<void> check_neighbor_address(std::string_view text) {
  boost::system::error_code ec;
  // A zone suffix ("%eth0") names an interface of this host, never a peer's address.
  if (!text.empty() && text.find('%') == std::string_view::npos) {
    (void)boost::asio::ip::make_address(std::string(text), ec);
    if (!ec) return {};
  }
  return base::fail("invalid neighbor address: {}", text);
}

std::optional<bgp::PeerAddressRefusal> refuse_customer_address(const Server& edge, const base::Context& ctx,
                                                               std::string_view text) {
  // Unusable text is turned away before the customers and sessions are fetched. `held` is false
  // because the address itself is at fault, not a clash with a holder.
  if (auto why = bgp::unusable_peer_address(text)) return bgp::PeerAddressRefusal{.held = false, .message = *why};
  const auto& cfg = edge.config();
  std::vector<bgp::HeldAddress> held;
  bgp::add_own_addresses(held, {cfg.server.router_id, cfg.server.peering_ipv4, cfg.server.peering_ipv6, cfg.edge.api_listen},
                         "this edge");
  if (!cfg.edge.central_rr.empty()) held.push_back({cfg.edge.central_rr, "the central route reflector"});
  // A router without a name is described by its IP, so the refusal still says which one holds the
  // address.
  for (const auto& mx : cfg.edge.local_mx)
    held.push_back({mx.ip, fmt::format("local router {}", mx.name.empty() ? mx.ip : mx.name)});
  // A customer peer may replace a customer peer, never a session of the backbone.
  const auto customers = edge.customers();
  // Captures the list fetched above by reference, so `customers` must stay alive until the
  // sessions have been read.
  auto is_customer = [&customers](const bgp::Neighbor& n) {
    return std::ranges::any_of(customers, [&n](const CustomerPeerPtr& c) { return c->neighbor_ip == n.neighbor_ip; });
  };
  // Needs an edge whose BGP server exists, as the result of bgp() is dereferenced here.
  auto sessions = bgp::held_by_sessions(*edge.bgp(), ctx, is_customer);
  held.insert(held.end(), sessions.begin(), sessions.end());
  return bgp::refuse_peer_address(text, held);
}

}  // namespace cvbgp::edge::api
