// Edge installation over SSH below /api/deploy: the deployments of the
// engine, their connection test, and the run that installs and registers
// the edge.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "base/worker_pool.hpp"
#include "deploy/engine.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::fleet {
class EdgeRegistry;
}

namespace cvbgp::api {

// The central route reflector's address for an edge: the router id, else
// the Host the request came to without its port ("[v6]:port" gives v6).
std::string deploy_central_rr(std::string_view router_id, std::string_view host_header);

class DeployRoutes {
 public:
  struct Deps {
    deploy::Engine& engine;
    bgp::Server& bgp;
    fleet::EdgeRegistry& registry;  // registers the edge a run installed
    std::string binary_file;      // uploaded when present
    std::string channel_url;      // the edges' release channel
  };
  // Reads on the context's pool; key generation, SSH and saves on its slow pool.
  DeployRoutes(const AreaContext& area, Deps deps) : area_(area), deps_(std::move(deps)) {}
  DeployRoutes(const DeployRoutes&) = delete;
  DeployRoutes& operator=(const DeployRoutes&) = delete;

  // Registers the six routes in the API group; `this` must outlive the table.
  void add_to(RouteTable& routes);

  // binary_file when it exists, else the running executable; empty when neither is known.
  std::string deploy_binary_path() const;

 private:
  http::Response handle_list_deployments(http::Request& req);
  http::Response handle_create_deployment(http::Request& req);
  http::Response handle_get_deployment(http::Request& req);
  http::Response handle_delete_deployment(http::Request& req);
  http::Response handle_test_deployment(http::Request& req);
  http::Response handle_run_deployment(http::Request& req);

  const AreaContext& area_;
  Deps deps_;
};

}  // namespace cvbgp::api
