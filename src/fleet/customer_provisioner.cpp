#include "fleet/customer_provisioner.hpp"

#include "base/log.hpp"
#include "bgp/server.hpp"
#include "fleet/edge_client.hpp"

namespace cvbgp::fleet {

edge::CustomerPeer customer_peer_of(const bgp::Neighbor& n, std::vector<std::string> requested_capabilities) {
  edge::CustomerPeer copy;
  copy.id = n.id;
  copy.name = n.name;
  copy.peer_asn = n.peer_asn;
  copy.peer_type = n.peer_type;
  copy.neighbor_ip = n.neighbor_ip;
  copy.password = n.password;
  copy.multihop_ttl = n.multihop_ttl;
  copy.max_prefixes_v4 = n.max_prefixes_v4;
  copy.max_prefixes_v6 = n.max_prefixes_v6;
  copy.description = n.description;
  copy.capabilities = std::move(requested_capabilities);
  copy.is_enabled = n.is_enabled;
  return copy;
}

ProvisionOutcome CustomerProvisioner::provision(const base::Context& ctx, const bgp::Neighbor& n,
                                                const std::vector<std::string>& requested_capabilities) const {
  if (n.edge_id.empty()) return {};
  auto e = deps_.bgp.get_edge(ctx, n.edge_id);
  if (!e || e->api_url.empty()) return {};
  EdgeClient client(e->api_url, e->api_secret, deps_.http);
  if (auto pushed = client.add_peer(ctx, customer_peer_of(n, requested_capabilities)); !pushed) {
    log::error("Failed to push peer to edge", {{"error", pushed.error()}, {"edge", e->short_name}});
    return {.pushed = true, .error = pushed.error()};
  }
  log::info("Peer pushed to edge RR", {{"peer", n.neighbor_ip}, {"edge", e->short_name}});
  return {.pushed = true};
}

}  // namespace cvbgp::fleet
