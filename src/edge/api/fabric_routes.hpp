// The fabric configuration the central pushes: POST and GET
// /api/fabric-config.
#pragma once

#include "base/worker_pool.hpp"
#include "edge/server.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

class FabricRoutes {
 public:
  // A post rebuilds the filter and rewrites the state file: it runs on `pool`.
  FabricRoutes(Server& edge, base::WorkerPool& pool) : edge_(edge), pool_(pool) {}
  FabricRoutes(const FabricRoutes&) = delete;
  FabricRoutes& operator=(const FabricRoutes&) = delete;

  void add_to(http::Group& api);

 private:
  http::Response handle_post_fabric_config(http::Request& req);
  http::Response handle_get_fabric_config(http::Request& req);

  Server& edge_;
  base::WorkerPool& pool_;
};

}  // namespace cvbgp::edge::api
