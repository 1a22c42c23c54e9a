// A Tavrin peer as the BGP server's neighbour and per-peer prefixes. The
// full sync and the webhook build them the same way.
#pragma once

#include <vector>

#include "bgp/neighbor.hpp"
#include "bgp/prefix.hpp"
#include "tavrin/wire.hpp"

namespace cvbgp::tavrin {

// Edge id and live status stay empty.
bgp::Neighbor to_neighbor(const Peer& peer);
// In the peer's order, each with the peer's id; customer id and last seen stay absent.
std::vector<bgp::Prefix> to_prefixes(const Peer& peer);
// A customer with at least one prefix: its prefixes and filter are replaced.
bool carries_prefix_filter(const Peer& peer);

}  // namespace cvbgp::tavrin
