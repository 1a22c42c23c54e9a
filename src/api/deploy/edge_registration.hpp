// The edge a successful deployment run installed, joined to the central:
// its record in the BGP server (a new one, or the edge of the same short
// name with the new address, API address and secret), the deployment's
// edge id, the state file, "edge.adopted" and the fabric push.
#pragma once

#include <functional>
#include <string>

#include "api/edges/fabric_table.hpp"
#include "base/json.hpp"
#include "deploy/deployment.hpp"
#include "deploy/engine.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

struct EdgeRegistrationDeps {
  bgp::Server& bgp;
  deploy::Engine& engine;
  FabricTable& fabrics;
  std::function<void()> save;                              // blocking
  std::function<void(std::string, base::Json)> broadcast;  // type, data
  std::function<std::string(const std::string&)> new_edge_id;  // from the short name in lower case
};

// The address the central reaches the edge at: the probed primary IP, else the host.
std::string deployed_edge_address(const deploy::Deployment& d);
// "http://<address>:<port>", an IPv6 address in brackets.
std::string deployed_edge_api_url(const deploy::Deployment& d);

// Runs on the finished run's thread; failures are logged and never undo the run.
void register_deployed_edge(const EdgeRegistrationDeps& deps, const deploy::Deployment& d);

}  // namespace cvbgp::api
