// GET /api/control-plane/status and POST /api/control-plane/sync: the
// control-plane syncer's status per POP, and a forced pass over every POP.
#pragma once

#include <memory>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "controlplane/syncer.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class ControlPlaneRoutes {
 public:
  struct Deps {
    // Set by the start-up before the listener serves; null: sync not enabled.
    const std::shared_ptr<controlplane::Syncer>& syncer;
  };
  ControlPlaneRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(deps) {}
  ControlPlaneRoutes(const ControlPlaneRoutes&) = delete;
  ControlPlaneRoutes& operator=(const ControlPlaneRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_status(http::Request& req);
  // Answers at once; the pass runs on the slow pool under the background
  // context, so it ends by itself, not with the request.
  http::Response handle_sync(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api
