// Neighbour addresses that reach the BGP server from the edge API must be
// IP addresses; anything else is refused before the speaker sees it.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/peer_address.hpp"

namespace cvbgp::edge {
class Server;
}

namespace cvbgp::edge::api {

// Fails with "invalid neighbor address: <text>" unless `text` is an IPv4 or
// IPv6 address as written (no prefix length, no host name).
base::Result<void> check_neighbor_address(std::string_view text);

// Why a customer peer may not be put at `text` on this edge: an address no
// peer can have, or one held by the edge itself, the central route
// reflector, a local router or an iBGP session that is no customer's.
std::optional<bgp::PeerAddressRefusal> refuse_customer_address(const Server& edge, const base::Context& ctx,
                                                               std::string_view text);

}  // namespace cvbgp::edge::api
