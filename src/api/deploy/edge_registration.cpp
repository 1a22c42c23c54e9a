#include "api/deploy/edge_registration.hpp"

#include <optional>

#include <fmt/format.h>

#include "api/deploy/edge_config_yaml.hpp"
#include "api/edges/edge_answer.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

std::string deployed_edge_address(const deploy::Deployment& d) {
  if (d.facts && !d.facts->primary_ip.empty()) return d.facts->primary_ip;
  return d.host;
}

std::string deployed_edge_api_url(const deploy::Deployment& d) {
  auto address = deployed_edge_address(d);
  if (address.find(':') != std::string::npos) address = "[" + address + "]";
  return fmt::format("http://{}:{}", address, edge_api_port(d.install_dir));
}

void register_deployed_edge(const EdgeRegistrationDeps& deps, const deploy::Deployment& d) {
  const auto ctx = base::Context::background();
  const auto address = deployed_edge_address(d);
  const auto short_lower = base::to_lower(d.short_name);

  std::optional<bgp::Edge> match;
  if (auto edges = deps.bgp.list_edges(ctx)) {
    for (const auto& e : *edges) {
      if (base::to_lower(e.short_name) == short_lower) {
        match = e;  // a copy: the stored record changes only through add_edge
        break;
      }
    }
  }
  bgp::Edge edge;
  if (match) {
    edge = *match;
  } else {
    edge.id = deps.new_edge_id(short_lower);
    edge.name = d.name;
    edge.short_name = d.short_name;
    edge.location = d.location;
    edge.asn = deps.bgp.local_asn();
    edge.is_enabled = edge.is_rr_client = true;
  }
  edge.peer_ip = address;
  edge.public_ipv4 = address;
  edge.api_url = deployed_edge_api_url(d);
  edge.api_secret = d.secret;

  if (auto added = deps.bgp.add_edge(ctx, edge); !added)
    log::error("Failed to register deployed edge", {{"error", added.error()}, {"edge", d.short_name}});
  deps.engine.set_edge_id(d.id, edge.id);
  deps.save();
  deps.broadcast("edge.adopted", edge_answer(edge));
  deps.bgp.rebuild_fabric_policies(ctx, deps.fabrics.copy());
  log::info("Edge deployed over SSH and registered", {{"edge", d.short_name}, {"ip", address}});
}

}  // namespace cvbgp::api
