// Edges and fabrics below /api, and the texts that join an edge to the
// network. Reads run on the worker pool; changes save the state file and
// rebuild the fabric policies, so they run on the slow pool.
#pragma once

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "fleet/edge_registry.hpp"
#include "fleet/fabric_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::routers {
class RouterStore;
}

namespace cvbgp::api::edges {

class EdgeRoutes {
 public:
  struct Deps {
    bgp::Server& bgp;
    cvbgp::fleet::EdgeRegistry& registry;  // creates edges, rebuilds the fabrics
    cvbgp::fleet::FabricTable& fabrics;
    routers::RouterStore& routers;        // routers linked to an edge follow its renames and deletion
  };
  EdgeRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(deps) {}
  EdgeRoutes(const EdgeRoutes&) = delete;
  EdgeRoutes& operator=(const EdgeRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_list_edges(http::Request& req);
  http::Response handle_create_edge(http::Request& req);
  http::Response handle_update_edge(http::Request& req);
  http::Response handle_delete_edge(http::Request& req);
  http::Response handle_list_fabrics(http::Request& req);
  http::Response handle_create_fabric(http::Request& req);
  http::Response handle_delete_fabric(http::Request& req);
  http::Response handle_resolve_ip(http::Request& req);
  http::Response handle_edge_config(http::Request& req);
  http::Response handle_edge_rr_config(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api::edges
