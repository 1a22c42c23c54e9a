// The speaker's peer settings of one neighbour record.
#pragma once

#include <vector>

#include "bgp/neighbor.hpp"
#include "speaker/peer_settings.hpp"

namespace cvbgp::bgp {

struct ServerConfig;

inline constexpr std::uint8_t kDefaultMultihopTtl = 5;

// Families from capabilities in list order, each occurrence adding its own
// again; IPv4 and IPv6 unicast when none results.
std::vector<speaker::Family> families_of(const std::vector<Capability>& capabilities);

// Multihop for every peer type but "internal"; route-reflector client only
// for internal peers, with the server's cluster id. Prefix limits are not
// passed on.
speaker::PeerSettings peer_settings(const Neighbor& neighbor, const ServerConfig& cfg);

}  // namespace cvbgp::bgp
