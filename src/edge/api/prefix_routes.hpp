// Static-route records kept on the edge below /api/prefixes: stored, listed
// and saved, never announced.
#pragma once

#include "base/worker_pool.hpp"
#include "edge/server.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

class PrefixRoutes {
 public:
  // The changes rewrite the state file: they run on `pool`.
  PrefixRoutes(Server& edge, base::WorkerPool& pool) : edge_(edge), pool_(pool) {}
  PrefixRoutes(const PrefixRoutes&) = delete;
  PrefixRoutes& operator=(const PrefixRoutes&) = delete;

  void add_to(http::Group& api);

 private:
  http::Response handle_list_prefixes(http::Request& req);
  http::Response handle_add_prefix(http::Request& req);
  http::Response handle_remove_prefix(http::Request& req);

  Server& edge_;
  base::WorkerPool& pool_;
};

}  // namespace cvbgp::edge::api
