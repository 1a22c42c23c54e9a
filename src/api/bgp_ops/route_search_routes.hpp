// Read-only views of the central speaker's tables below /api: a
// neighbour's prefix count and prefix search, the global table's listing
// and search, and the looking glass over the global table and the edges'
// received tables.
#pragma once

#include <functional>
#include <memory>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class RPKIValidator;
}

namespace cvbgp::api::bgp_ops {

// Rows the looking glass holds before it stops adding edge routes.
inline constexpr std::size_t kLookingGlassRowCap = 1000;

class RouteSearchRoutes {
 public:
  struct Deps {
    std::shared_ptr<bgp::Server> bgp;
    // The validator when there is one; asked at each request, as it is set
    // after the routes.
    std::function<std::shared_ptr<policy::RPKIValidator>()> rpki;
  };
  // Every search runs on the quick pool.
  RouteSearchRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  RouteSearchRoutes(const RouteSearchRoutes&) = delete;
  RouteSearchRoutes& operator=(const RouteSearchRoutes&) = delete;

  // Registers the five routes in the API group; `this` must outlive the table.
  void add_to(RouteTable& routes);

  http::Response handle_peer_route_count(http::Request& req);
  http::Response handle_peer_route_search(http::Request& req);
  http::Response handle_list_routes(http::Request& req);
  http::Response handle_search_routes(http::Request& req);
  http::Response handle_looking_glass(http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api::bgp_ops
