// The BGP operation areas below /api: status, peers and prefixes; edges and
// fabrics; policy rules and communities; route searches.
#include "api/bgp_ops/peer_routes.hpp"
#include "api/edges/edge_routes.hpp"
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "api/server.hpp"

namespace cvbgp::api {

void Server::setup_bgp_operation_routes() {
  peer_routes_ =
      std::make_unique<bgp_ops::PeerRoutes>(area_, bgp_ops::PeerRoutes::Deps{.bgp = *bgp_,
                                                                             .provisioner = customer_provisioner_,
                                                                             .version = runtime_.version,
                                                                             .build_time = runtime_.build_time,
                                                                             .started_at = started_at_,
                                                                             .settings = system_,
                                                                             .hub = ws_hub_,
                                                                             .tavrin_enabled = tavrin_enabled_,
                                                                             .rpki = rpki_,
                                                                             .irr = irr_});
  peer_routes_->add_to(routes_);

  edge_routes_ = std::make_unique<edges::EdgeRoutes>(
      area_,
      edges::EdgeRoutes::Deps{.bgp = *bgp_, .registry = edge_registry_, .fabrics = fabrics_, .routers = routers_});
  edge_routes_->add_to(routes_);

  // Policy rules, validation, communities, the neighbour summary and the manual sync.
  // The report may come after the admin server is gone (a run outlives its
  // request): it reaches the hub only while the server lives.
  std::weak_ptr<Server> weak = weak_from_this();
  policy_ops_routes_ = std::make_unique<bgp_ops::PolicyOpsRoutes>(
      area_, bgp_ops::PolicyOpsRoutes::Deps{.bgp = *bgp_,
                                            .communities = communities_,
                                            .community_store = community_store_,
                                            .policy_engine = policy_engine_,
                                            .rpki = rpki_,
                                            .irr = irr_,
                                            .rpki_enforce = rpki_enforce_,
                                            .syncer = syncer_,
                                            .apply_policies = [this] { apply_policies(); },
                                            .sync_report =
                                                [weak](std::string type, base::Json data) {
                                                  if (auto s = weak.lock())
                                                    s->broadcast(std::move(type), std::move(data));
                                                }});
  policy_ops_routes_->add_to(routes_);

  // Route counts, searches and the looking glass.
  route_search_routes_ = std::make_unique<bgp_ops::RouteSearchRoutes>(bgp_ops::RouteSearchRoutes::Deps{
      .bgp = bgp_, .rpki = [this] { return rpki_; }, .pool = pool()});
  route_search_routes_->add_to(routes_);
}

}  // namespace cvbgp::api
