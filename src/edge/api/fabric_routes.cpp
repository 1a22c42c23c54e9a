/*
 * Takes in a pushed fabric configuration and gives back the one the edge holds. Neither handler
 * keeps a copy: the post moves the parsed body into the edge, and the get reads it from there.
 */
#include "edge/api/fabric_routes.hpp"

#include "http/blocking.hpp"

namespace cvbgp::edge::api {

void FabricRoutes::add_to(http::Group& api) {
  api.post("/fabric-config", http::on_pool(pool_, [this](http::Request& r) { return handle_post_fabric_config(r); }));
  api.get("/fabric-config", [this](http::Request& r) { return handle_get_fabric_config(r); });
}

http::Response FabricRoutes::handle_post_fabric_config(http::Request& req) {
  FabricConfig config;
  // A body that does not bind is refused here and leaves the edge's configuration as it was.
  if (auto bound = req.bind_json(config); !bound) return http::bad_request(bound.error());
  // Applied once bound, whatever the rebuild and the save do: both log.
  edge_.receive_fabric_config(std::move(config));
  return http::json({{"status", "applied"}});
}

http::Response FabricRoutes::handle_get_fabric_config(http::Request&) {
  auto config = edge_.fabric_config();
  // Until the edge holds a configuration the answer is this marker; afterwards it is the
  // configuration itself, without a wrapper.
  if (!config) return http::json({{"configured", false}});
  return http::json(base::Json(*config));
}

}  // namespace cvbgp::edge::api
