// /api/shared-sync: the background sync's settings, queue and push records,
// and the button that queues one object or everything. None of it reaches a
// router: the worker does the pushes.
#pragma once

#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/shared_objects/shared_sync_queue.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class SharedSyncRoutes {
 public:
  struct Deps {
    SharedSyncQueue& queue;
    SharedSyncWorker& worker;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  SharedSyncRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  SharedSyncRoutes(const SharedSyncRoutes&) = delete;
  SharedSyncRoutes& operator=(const SharedSyncRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  http::Response put_settings(const http::Request& req);
  http::Response run(const http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
