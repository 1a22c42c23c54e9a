// Hand-made neighbours of the managed groups taken into an intent as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routerbgp/intent.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::routerbgp {

// Every parsed neighbour, by group then address, both as text; pointers into `live`.
std::vector<const LiveNeighbor*> live_managed_neighbors(const LiveConfig& live);

// The caller gives the result its id and times. None when no neighbour of the
// role has that AS.
std::optional<Upstream> adopt_upstream(const LiveConfig& live, std::uint32_t asn);
// Kind "peer" reads PEERS/PEERS-6; any other kind reads CUSTOMERS/CUSTOMERS-6 as a customer.
std::optional<Peer> adopt_peer(const LiveConfig& live, std::uint32_t asn, std::string_view kind);

// Every neighbour of `asn` in the kind's two groups (as adopt_peer reads
// them) when they disagree on the authentication key or on being
// deactivated; empty when they agree. A peer holds one key and one state for
// all its sessions, so adopting such neighbours would change some of them.
std::vector<const LiveNeighbor*> peer_disagreement(const LiveConfig& live, std::uint32_t asn, std::string_view kind);

std::vector<const LiveNeighbor*> peers_with_asn(const LiveConfig& live, std::string_view group, std::uint32_t asn);
std::string peer_prefix_list_name(std::uint32_t asn, bool v6);
// Drops a trailing "-6", then a trailing "-EXPORT".
std::string strip_export_suffix(std::string_view policy);

}  // namespace cvbgp::routerbgp
