/*
 * Turns a finished deployment into the record the edge registry takes and hands it over. The
 * address comes first, the API URL is built from it, and both go into the DeployedEdge with the
 * deployment's names and secret. The registry reports the edge id through a callback, which stores
 * it on the deployment.
 */
#include "api/deploy/edge_registration.hpp"

#include <fmt/format.h>

#include "api/deploy/edge_config_yaml.hpp"

namespace cvbgp::api {

std::string deployed_edge_address(const deploy::Deployment& d) {
  if (d.facts && !d.facts->primary_ip.empty()) return d.facts->primary_ip;
  return d.host;
}

std::string deployed_edge_api_url(const deploy::Deployment& d) {
  auto address = deployed_edge_address(d);
  // A colon marks an IPv6 address: "::1" becomes "[::1]", so the port that follows stays distinct.
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return fmt::format("http://{}:{}", address, edge_api_port(d.install_dir));
}

fleet::DeployedEdge deployed_edge(const deploy::Deployment& d) {
  return fleet::DeployedEdge{.name = d.name,
                             .short_name = d.short_name,
                             .location = d.location,
                             .address = deployed_edge_address(d),
                             .api_url = deployed_edge_api_url(d),
                             .secret = d.secret};
}

void register_deployed_edge(fleet::EdgeRegistry& registry, deploy::Engine& engine, const deploy::Deployment& d) {
  // The callback holds references to `engine` and `d`, so it may run only while both are alive.
  registry.register_deployed(deployed_edge(d), [&](const std::string& edge_id) { engine.set_edge_id(d.id, edge_id); });
}

void register_deployed_edge(const EdgeRegistrationDeps& deps, const deploy::Deployment& d) {
  fleet::EdgeRegistry registry(fleet::EdgeRegistry::Deps{.bgp = deps.bgp,
                                                         .fabrics = deps.fabrics,
                                                         .save = deps.save,
                                                         .broadcast = deps.broadcast,
                                                         .new_edge_id = deps.new_edge_id});
  register_deployed_edge(registry, deps.engine, d);
}

}  // namespace cvbgp::api
