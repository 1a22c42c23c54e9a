// The edge's neighbours below /api/peers: the listing, customer peers added,
// replaced and removed, sessions switched on and off, received routes.
#pragma once

#include "base/worker_pool.hpp"
#include "edge/server.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

class PeerRoutes {
 public:
  // Every handler calls the BGP server or writes the state file: they run
  // on `pool`, never on the listener's threads.
  PeerRoutes(Server& edge, base::WorkerPool& pool) : edge_(edge), pool_(pool) {}
  PeerRoutes(const PeerRoutes&) = delete;
  PeerRoutes& operator=(const PeerRoutes&) = delete;

  // Registers the six peer routes; `this` must outlive the router.
  void add_to(http::Group& api);

 private:
  http::Response handle_list_peers(http::Request& req);
  http::Response handle_add_peer(http::Request& req);
  http::Response handle_remove_peer(http::Request& req);
  http::Response handle_switch_peer(http::Request& req, bool enable);
  http::Response handle_peer_received(http::Request& req);

  Server& edge_;
  base::WorkerPool& pool_;
};

}  // namespace cvbgp::edge::api
