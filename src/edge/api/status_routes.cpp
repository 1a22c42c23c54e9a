/*
 * Answers health probes from the configuration alone and builds the fuller status record from the
 * BGP server and the stored lists. The status route goes through the pool because it asks the BGP
 * server for its neighbours, while health is answered directly.
 */
#include "edge/api/status_routes.hpp"

#include <algorithm>

#include "http/blocking.hpp"

namespace cvbgp::edge::api {

void StatusRoutes::add_health_to(http::Group& root) {
  root.get("/health", [this](http::Request& r) { return handle_health(r); });
}

void StatusRoutes::add_status_to(http::Group& api) {
  api.get("/status",
          http::on_pool(pool_, [this](http::Request& r) { return http::json(base::Json(status(r.context()))); }));
}

http::Response StatusRoutes::handle_health(http::Request&) const {
  // Configuration only: probes on the host read it while BGP may be busy.
  const auto& cfg = edge_.config();
  return http::json({{"status", "ok"},
                     {"mode", "edge"},
                     {"name", cfg.edge.short_name},
                     {"location", cfg.edge.location},
                     {"version", version_},
                     {"asn", cfg.server.asn}});
}

EdgeStatus StatusRoutes::status(const base::Context& ctx) const {
  const auto& cfg = edge_.config();
  EdgeStatus s{.name = cfg.edge.short_name, .location = cfg.edge.location, .asn = cfg.server.asn, .version = version_};
  // When the listing fails, both peer counts keep their initial values and the rest of the record
  // is still filled in.
  if (auto neighbors = edge_.bgp()->list_neighbors(ctx)) {
    s.peers_total = static_cast<std::int64_t>(neighbors->size());
    // Five neighbours of which three are established give a total of 5 and 3 here.
    s.peers_established =
        std::ranges::count_if(*neighbors, [](const bgp::Neighbor& n) { return n.status == "established"; });
  }
  s.customers = static_cast<std::int64_t>(edge_.customers().size());
  s.static_routes = static_cast<std::int64_t>(edge_.prefixes().size());
  return s;
}

}  // namespace cvbgp::edge::api
