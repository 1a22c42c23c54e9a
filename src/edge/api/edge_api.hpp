// The edge's HTTP API: a quiet router (no request log) with the recovery
// stage in front of every route, GET /health open and everything under /api
// behind the shared-secret guard, served over plain HTTP.
//
// Each area registers its routes with one call in add_routes(); the table
// keeps the order in which the areas are added.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/worker_pool.hpp"
#include "edge/api/backbone_routes.hpp"
#include "edge/api/fabric_routes.hpp"
#include "edge/api/peer_routes.hpp"
#include "edge/api/prefix_routes.hpp"
#include "edge/api/remote_admin_routes.hpp"
#include "edge/api/status_routes.hpp"
#include "edge/server.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace cvbgp::edge::api {

// Read 10 s, write 30 s, bodies up to 1 MiB.
http::ServerOptions listener_options();

class EdgeApi {
 public:
  struct Deps {
    Server& edge;                           // outlives the API
    base::WorkerPool& pool;                 // BGP calls and state saves
    boost::asio::any_io_executor executor;  // the listener's connections
    std::string version;                    // the build's version text
    RemoteAdminOptions remote_admin = {};   // configuration file, executable, process end
  };
  explicit EdgeApi(Deps deps);
  // Stops the listener and, while the executor still runs, waits for the
  // requests being served: their handlers use this object's members.
  ~EdgeApi();
  EdgeApi(const EdgeApi&) = delete;
  EdgeApi& operator=(const EdgeApi&) = delete;

  // The edge start's API step: the table, then the listener in the background.
  void start(const std::string& listen, const std::string& secret);

  // The two halves of start(), apart so that tests can add to the table.
  void add_routes(const std::string& secret);
  // Binds and serves on a task of its own; a failure is logged as
  // "Edge API failed" and the daemon goes on without its API.
  void listen(const std::string& address);

  http::Router& router() { return router_; }
  // The bound address once listening.
  std::optional<boost::asio::ip::tcp::endpoint> listening_on() const;

 private:
  Deps deps_;
  http::Router router_;
  PeerRoutes peers_;
  StatusRoutes status_;
  PrefixRoutes prefixes_;
  FabricRoutes fabric_;
  RemoteAdminRoutes remote_admin_;
  BackboneRoutes backbone_;

  mutable std::mutex listener_mu_;
  std::shared_ptr<http::Server> listener_;  // set once bound
};

}  // namespace cvbgp::edge::api
