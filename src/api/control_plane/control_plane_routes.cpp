/*
 * Serves the control-plane status and starts a forced sync. The status is built on the pool, while
 * the sync handler only queues the pass and answers.
 */
#include "api/control_plane/control_plane_routes.hpp"

#include "api/control_plane/control_plane_status.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

void ControlPlaneRoutes::add_to(RouteTable& routes) {
  routes.add(Access::api, http::Verb::get, "/control-plane/status",
             http::on_pool(ctx_.pool, [this](http::Request& req) { return handle_status(req); }));
  routes.add(Access::api, http::Verb::post, "/control-plane/sync",
             [this](http::Request& req) { return handle_sync(req); });
}

http::Response ControlPlaneRoutes::handle_status(http::Request&) {
  return http::json(control_plane_status_json(deps_.syncer.get()));
}

http::Response ControlPlaneRoutes::handle_sync(http::Request&) {
  // The copy is captured by the queued job, so the syncer stays alive until the pass ends, even if
  // the start-up's pointer is reset meanwhile.
  std::shared_ptr<controlplane::Syncer> syncer = deps_.syncer;
  if (!syncer) return http::error(http::Status::bad_request, "control plane not enabled");
  ctx_.slow_pool.post([syncer] { syncer->forced_pass(base::Context::background()); });
  return http::json(base::Json{{"status", "sync_started"}});
}

}  // namespace cvbgp::api
