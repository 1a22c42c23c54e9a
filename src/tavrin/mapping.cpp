/*
 * Copies a decoded peer field by field into the records the BGP operator takes, and decides
 * whether its prefixes should be applied at all. The functions keep no state and do no validation,
 * so values arrive as the peer held them.
 */
#include "tavrin/mapping.hpp"

namespace cvbgp::tavrin {

bgp::Neighbor to_neighbor(const Peer& peer) {
  bgp::Neighbor n;
  n.id = peer.id;
  n.customer_id = peer.customer_id;
  n.name = peer.name;
  n.description = peer.description;
  n.peer_asn = peer.peer_asn;
  n.peer_type = peer.peer_type;
  n.neighbor_ip = peer.neighbor_ip;
  n.local_ip = peer.local_ip;
  n.password = peer.password;
  n.multihop_ttl = peer.multihop_ttl;
  n.max_prefixes_v4 = peer.max_prefixes_v4;
  n.max_prefixes_v6 = peer.max_prefixes_v6;
  n.capabilities = peer.capabilities;
  n.is_enabled = peer.is_enabled;
  n.is_rr_client = peer.is_rr_client;
  return n;
}

std::vector<bgp::Prefix> to_prefixes(const Peer& peer) {
  std::vector<bgp::Prefix> out;
  out.reserve(peer.prefixes.size());
  for (const auto& p : peer.prefixes) {
    // The owner's id comes from the enclosing peer, not from the prefix entry.
    out.push_back(bgp::Prefix{.id = p.id,
                              .peer_id = peer.id,
                              .prefix = p.prefix,
                              .prefix_type = p.prefix_type,
                              .origin = p.origin,
                              .max_length = p.max_length,
                              .is_authorized = p.is_authorized,
                              .is_active = p.is_active,
                              .community = p.community,
                              .local_pref = p.local_pref,
                              .as_path_prepend = p.as_path_prepend});
  }
  return out;
}

// For a customer with an empty prefix list this is false, and the callers then skip the whole
// prefix step: what was set for that peer earlier is left in place, not cleared.
bool carries_prefix_filter(const Peer& peer) { return peer.peer_type == bgp::kPeerCustomer && !peer.prefixes.empty(); }

}  // namespace cvbgp::tavrin
