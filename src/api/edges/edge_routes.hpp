// Edges and fabrics below /api, and the texts that join an edge to the
// network. Reads run on the worker pool; changes save the state file and
// rebuild the fabric policies, so they run on the slow pool.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/edges/fabric_table.hpp"
#include "api/route_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class CommunityStore;
}
namespace cvbgp::routers {
class RouterStore;
}

namespace cvbgp::api::edges {

class EdgeRoutes {
 public:
  struct Deps {
    bgp::Server& bgp;
    FabricTable& fabrics;
    policy::CommunityStore& communities;  // a new edge's location community
    routers::RouterStore& routers;        // routers linked to an edge follow its renames and deletion
  };
  EdgeRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(deps) {}
  EdgeRoutes(const EdgeRoutes&) = delete;
  EdgeRoutes& operator=(const EdgeRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  // A new edge's id, "edge-<short name>-<unix seconds>", with a suffix when
  // taken; also for the edges that deployments and adoptions make.
  std::string new_edge_id(const std::string& short_name);

 private:
  void rebuild_fabrics_detached();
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
  std::mutex edge_id_mu_;
  std::vector<std::string> recent_edge_ids_;  // ids handed out lately, under edge_id_mu_
};

}  // namespace cvbgp::api::edges
