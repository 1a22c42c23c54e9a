// The edge a successful deployment run installed, joined to the central
// through the edge registry: its record in the BGP server (a new one, or the
// edge of the same short name with the new address, API address and
// secret), the deployment's edge id, the state file, "edge.adopted" and the
// fabric push.
#pragma once

#include <functional>
#include <string>

#include "base/json.hpp"
#include "deploy/deployment.hpp"
#include "deploy/engine.hpp"
#include "fleet/edge_registry.hpp"
#include "fleet/fabric_table.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

using FabricTable = fleet::FabricTable;

// The parts of a registry of the registration's own.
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
// The finished run as the registry takes it.
fleet::DeployedEdge deployed_edge(const deploy::Deployment& d);

// Runs on the finished run's thread; failures are logged and never undo the run.
void register_deployed_edge(fleet::EdgeRegistry& registry, deploy::Engine& engine, const deploy::Deployment& d);
// As above, with a registry made of `deps`.
void register_deployed_edge(const EdgeRegistrationDeps& deps, const deploy::Deployment& d);

}  // namespace cvbgp::api
