// Customer provisioning. A customer session never runs without its import
// filter (the BGP server's provision_neighbor): a new session is added shut
// down until its filter is in, and a running one gets its new filter before
// its settings change.
#include <optional>

#include <fmt/format.h>

#include "bgp/neighbor.hpp"
#include "bgp/prefix.hpp"
#include "edge/server.hpp"

namespace cvbgp::edge {

namespace {

bgp::Neighbor provision_neighbor_of(const CustomerPeer& peer) {
  bgp::Neighbor n;
  n.id = peer.id;
  n.name = peer.name;
  n.description = peer.description;
  n.peer_asn = peer.peer_asn;
  n.peer_type = peer.peer_type;
  n.neighbor_ip = peer.neighbor_ip;
  n.password = peer.password;
  n.multihop_ttl = peer.multihop_ttl;
  n.max_prefixes_v4 = peer.max_prefixes_v4;
  n.max_prefixes_v6 = peer.max_prefixes_v6;
  n.capabilities = peer.capabilities;
  if (n.capabilities.empty()) n.capabilities.push_back(bgp::kCapabilityUnicast);
  n.is_enabled = peer.is_enabled;
  return n;
}

std::vector<bgp::Prefix> provision_prefixes_of(const CustomerPeer& peer) {
  std::vector<bgp::Prefix> out;
  out.reserve(peer.auth_prefixes.size());
  for (const auto& p : peer.auth_prefixes)
    out.push_back({.prefix = p.prefix, .max_length = p.max_length, .is_authorized = true, .is_active = true});
  return out;
}

}  // namespace

base::Result<void> Server::provision_customer(const base::Context& ctx, const CustomerPeer& peer) {
  // A re-provisioning without prefixes keeps the list of its id; a customer
  // that never had any gets an empty set, so its default reject drops
  // everything.
  auto prefixes = provision_prefixes_of(peer);
  std::optional<std::vector<bgp::Prefix>> given;
  if (!prefixes.empty()) given = std::move(prefixes);
  return bgp_->provision_neighbor(ctx, provision_neighbor_of(peer), std::move(given));
}

}  // namespace cvbgp::edge
