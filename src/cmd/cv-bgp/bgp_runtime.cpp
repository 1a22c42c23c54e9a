#include "cmd/cv-bgp/bgp_runtime.hpp"

#include <cstdlib>

#include "cmd/cv-bgp/peer_ports.hpp"

namespace cvbgp::cmd {

bgp::ServerConfig bgp_server_config(const config::Config& c) {
  return bgp::ServerConfig{
      .asn = c.server.asn,
      .router_id = c.server.router_id,
      .listen_port = c.server.listen_port,
      .peering_ipv4 = c.server.peering_ipv4,
      .peering_ipv6 = c.server.peering_ipv6,
      .cluster_id = c.route_reflector.cluster_id,
      .rr_enabled = c.route_reflector.enabled,
  };
}

base::Result<std::shared_ptr<bgp::Server>> start_bgp(const config::Config& c) {
  auto cfg = bgp_server_config(c);
  // Read once: only tests that run two daemons on one host set it.
  if (const char* ports = std::getenv(kPeerPortsVariable)) {
    auto parsed = parse_peer_ports(ports);
    if (!parsed) return base::fail(parsed.error());
    cfg.peer_ports = std::move(*parsed);
  }
  return bgp::new_server(std::move(cfg));
}

}  // namespace cvbgp::cmd
