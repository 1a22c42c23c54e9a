#include "cmd/cv-bgp/bgp_neighbor_source.hpp"

namespace cvbgp::cmd {

base::Result<std::vector<metrics::NeighborSample>> BgpNeighborSource::list_neighbors(const base::Context& ctx) {
  auto neighbors = server_.list_neighbors(ctx);
  if (!neighbors) return std::unexpected(neighbors.error());
  std::vector<metrics::NeighborSample> out;
  out.reserve(neighbors->size());
  for (const auto& n : *neighbors)
    out.push_back({.neighbor_address = n.neighbor_ip,
                   .peer_asn = n.peer_asn,
                   .peer_type = n.peer_type,
                   .name = n.name,
                   .status = n.status,
                   .uptime_seconds = static_cast<std::int64_t>(n.uptime_seconds),
                   .prefixes_received = n.prefixes_received});
  return out;
}

}  // namespace cvbgp::cmd
