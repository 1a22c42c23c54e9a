/*
 * Walks the speaker's tables and renders each path as a route. Both listings build their request
 * in listing_request() and end the walk by returning false from the callback; the global one
 * collects up to a limit, the received one leaves storing and stopping to its caller.
 */
#include "api/bgp_ops/route_listing.hpp"

#include "api/bgp_ops/route_render.hpp"

namespace cvbgp::api::bgp_ops {
namespace {

speaker::ListPathRequest listing_request(speaker::TableType table, std::string_view neighbor, speaker::Family family,
                                         std::string_view prefix, speaker::LookupType type) {
  speaker::ListPathRequest request{.table = table, .neighbor = std::string(neighbor), .family = family};
  // Without a prefix no lookup is set, so `type` has no effect and the whole table is walked.
  if (!prefix.empty()) request.lookup = speaker::PathLookup{.prefix = std::string(prefix), .type = type};
  return request;
}

}  // namespace

base::Result<std::vector<bgp::Route>> list_rib_routes_with_type(speaker::Control& speaker, const base::Context& ctx,
                                                                speaker::Family family, std::string_view prefix,
                                                                std::int64_t limit, speaker::LookupType type) {
  std::vector<bgp::Route> routes;
  // Must come before the cast below: a negative limit made unsigned would be a huge cap.
  if (limit <= 0) return routes;
  const auto cap = static_cast<std::uint64_t>(limit);
  auto r = speaker.list_path_while(ctx, listing_request(speaker::TableType::global, "", family, prefix, type),
                                   [&](const speaker::Destination& d) {
                                     for (const auto& path : d.paths)
                                       routes.push_back(render_route(d.prefix, path, RouteView::global));
                                     // Checked once per destination, after all its paths are
                                     // added: with a limit of 100 and 99 routes held, a
                                     // destination of three paths ends the walk at 102.
                                     return routes.size() < cap;
                                   });
  // Routes gathered before the error are dropped.
  if (!r) return base::fail(r.error());
  return routes;
}

base::Result<void> list_adj_rib_in_routes(speaker::Control& speaker, const base::Context& ctx,
                                          speaker::Family family, std::string_view prefix,
                                          std::string_view neighbor, speaker::LookupType type,
                                          const RouteTaker& take) {
  auto request = listing_request(speaker::TableType::adj_in, neighbor, family, prefix, type);
  // Asks for the paths that import policy rejected as well.
  request.include_filtered = true;
  return speaker.list_path_while(ctx, request, [&](const speaker::Destination& d) {
    for (const auto& path : d.paths) {
      auto route = render_route(d.prefix, path, RouteView::received);
      route.peer_ip = std::string(neighbor);
      // Tested per path, so the walk can end in the middle of a destination, unlike in the global
      // listing.
      if (!take(std::move(route))) return false;
    }
    return true;
  });
}

}  // namespace cvbgp::api::bgp_ops
