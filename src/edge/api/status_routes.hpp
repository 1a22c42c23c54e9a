// What the edge tells about itself: the open health check for probes on the
// host and the guarded status record the central reads.
#pragma once

#include <string>

#include "base/worker_pool.hpp"
#include "edge/edge_status.hpp"
#include "edge/server.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

class StatusRoutes {
 public:
  StatusRoutes(Server& edge, base::WorkerPool& pool, std::string version)
      : edge_(edge), pool_(pool), version_(std::move(version)) {}
  StatusRoutes(const StatusRoutes&) = delete;
  StatusRoutes& operator=(const StatusRoutes&) = delete;

  // GET /health, outside any guard.
  void add_health_to(http::Group& root);
  // GET /status in the guarded group.
  void add_status_to(http::Group& api);

  // The status from the neighbour listing (a failed one counts as none) and
  // the stored lists.
  EdgeStatus status(const base::Context& ctx) const;

 private:
  http::Response handle_health(http::Request& req) const;

  Server& edge_;
  base::WorkerPool& pool_;
  std::string version_;
};

}  // namespace cvbgp::edge::api
