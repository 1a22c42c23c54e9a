/*
 * Registers the public health route and answers it from the version stored at construction, so the
 * reply waits on no other subsystem.
 */
#include "api/health/health_routes.hpp"

namespace cvbgp::api::health {

void HealthRoutes::add_to(RouteTable& routes) {
  routes.add(Access::public_route, http::Verb::get, "/health",
             [this](http::Request& req) { return handle_health(req); }, {.head_from_get = true});
}

http::Response HealthRoutes::handle_health(http::Request&) {
  return http::json(base::Json{{"status", "ok"}, {"version", deps_.version}});
}

}  // namespace cvbgp::api::health
