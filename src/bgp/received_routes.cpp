#include "bgp/received_routes.hpp"

#include "bgp/server.hpp"

namespace cvbgp::bgp {

base::Result<std::vector<ReceivedRoute>> Server::list_received_routes(const base::Context& ctx,
                                                                      std::string_view address) {
  std::vector<ReceivedRoute> out;
  for (auto family : {speaker::kIpv4Unicast, speaker::kIpv6Unicast}) {
    speaker::ListPathRequest request{
        .table = speaker::TableType::adj_in, .neighbor = std::string(address), .family = family, .include_filtered = true};
    auto r = bgp_->list_path(ctx, request, [&](const speaker::Destination& destination) {
      for (const auto& path : destination.paths) {
        ReceivedRoute route{.prefix = destination.prefix, .filtered = path.filtered, .best = path.best};
        if (path.attributes) {
          route.next_hop = path_next_hop(*path.attributes);
          route.as_path = path_as_path(*path.attributes);
          route.communities = path_communities(*path.attributes);
        }
        if (!route.as_path.empty()) route.origin_asn = route.as_path.back();
        out.push_back(std::move(route));
      }
    });
    if (!r) return base::wrap(r, fmt::format("listing adj-rib-in for {}", address));
  }
  return out;
}

}  // namespace cvbgp::bgp
