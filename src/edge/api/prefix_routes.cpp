#include "edge/api/prefix_routes.hpp"

#include "http/blocking.hpp"

namespace cvbgp::edge::api {

void PrefixRoutes::add_to(http::Group& api) {
  api.get("/prefixes", [this](http::Request& r) { return handle_list_prefixes(r); });
  api.post("/prefixes", http::on_pool(pool_, [this](http::Request& r) { return handle_add_prefix(r); }));
  api.del("/prefixes/:id", http::on_pool(pool_, [this](http::Request& r) { return handle_remove_prefix(r); }));
}

http::Response PrefixRoutes::handle_list_prefixes(http::Request&) {
  // Stored records never change, so the snapshot can be encoded unlocked.
  auto body = base::Json::array();
  for (const auto& route : edge_.prefixes()) body.push_back(*route);
  return http::json(body);
}

http::Response PrefixRoutes::handle_add_prefix(http::Request& req) {
  bgp::StaticRoute route;
  if (auto bound = req.bind_json(route); !bound) return http::bad_request(bound.error());
  // No id is made up: posts without one replace each other.
  edge_.store_prefix(std::move(route));
  edge_.save_state();
  return http::json(http::Status::created, {{"status", "created"}});
}

http::Response PrefixRoutes::handle_remove_prefix(http::Request& req) {
  edge_.drop_prefix(req.param("id"));
  edge_.save_state();  // also when nothing matched
  return http::json({{"status", "deleted"}});
}

}  // namespace cvbgp::edge::api
