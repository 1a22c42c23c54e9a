/*
 * Translates a neighbour record and the server's configuration into the settings the speaker takes
 * for a peer. Capabilities become address families through a fixed table, and the peer type
 * decides between multihop and route-reflector client.
 */
#include "bgp/neighbor_settings.hpp"

#include <span>
#include <string_view>

#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

struct CapabilityFamilies {
  std::string_view capability;
  std::span<const speaker::Family> families;
};

constexpr speaker::Family kUnicast[] = {speaker::kIpv4Unicast, speaker::kIpv6Unicast};
constexpr speaker::Family kFlowSpec[] = {speaker::kIpv4FlowSpec, speaker::kIpv6FlowSpec};
constexpr speaker::Family kMulticast[] = {speaker::kIpv4Multicast};

// "add-path" is a known capability with no family of its own.
constexpr CapabilityFamilies kCapabilityFamilies[] = {
    {kCapabilityUnicast, kUnicast},
    {kCapabilityFlowSpec, kFlowSpec},
    {kCapabilityMulticast, kMulticast},
    {kCapabilityAddPath, {}},
};

}  // namespace

std::vector<speaker::Family> families_of(const std::vector<Capability>& capabilities) {
  std::vector<speaker::Family> out;
  for (const auto& capability : capabilities) {
    for (const auto& row : kCapabilityFamilies)
      if (row.capability == capability) out.insert(out.end(), row.families.begin(), row.families.end());
  }
  // The fallback looks at the result, not the input: "add-path" alone yields unicast, but
  // "flowspec" alone yields only the two FlowSpec families.
  if (out.empty()) out.assign(std::begin(kUnicast), std::end(kUnicast));
  return out;
}

speaker::PeerSettings peer_settings(const Neighbor& neighbor, const ServerConfig& cfg) {
  speaker::PeerSettings s;
  s.address = neighbor.neighbor_ip;
  s.peer_as = neighbor.peer_asn;
  s.description = neighbor.description;
  s.password = neighbor.password;
  s.local_address = neighbor.local_ip;
  s.families = families_of(neighbor.capabilities);
  bool internal = neighbor.peer_type == kPeerInternal;
  if (!internal) {
    s.multihop.enabled = true;
    // A stored 0 becomes 5 here; the record itself keeps its 0.
    s.multihop.ttl = neighbor.multihop_ttl == 0 ? kDefaultMultihopTtl : neighbor.multihop_ttl;
  }
  if (internal && neighbor.is_rr_client) {
    s.route_reflector.client = true;
    s.route_reflector.cluster_id = cfg.cluster_id;
  }
  s.shutdown = !neighbor.is_enabled;
  // Without an entry for this address, the remote port keeps the default of the settings type.
  if (auto port = cfg.peer_ports.find(neighbor.neighbor_ip); port != cfg.peer_ports.end()) s.remote_port = port->second;
  return s;
}

}  // namespace cvbgp::bgp
