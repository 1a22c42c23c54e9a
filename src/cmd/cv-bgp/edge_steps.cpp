#include "base/log.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"

namespace cvbgp::cmd {

namespace {

// A ${NAME} the loader could not resolve is a placeholder, not a secret:
// taking it literally would guard the API with a text anyone can read.
std::string usable_edge_central_secret(const std::string& configured) {
  bool unresolved = configured.size() > 3 && configured.starts_with("${") && configured.ends_with("}");
  if (!unresolved) return configured;
  base::log::warn("edge.central_secret refers to an unset environment variable; the edge API accepts no secret",
                  {{"reference", configured}});
  return {};
}

[[noreturn]] void edge_start_failed(const base::Error& error) {
  base::log::fatal("Failed to start Edge RR", {{"error", error}});
}

}  // namespace

void run_edge_steps(const base::Context& root, const config::Config& cfg, EdgeSteps& steps) {
  const auto& e = cfg.edge;
  base::log::info("Starting Edge RR", {{"name", e.name}, {"short", e.short_name}, {"location", e.location}});

  if (!e.central_rr.empty()) {
    base::log::info("Peering with Central RR", {{"central", e.central_rr}});
    if (auto r = steps.add_ibgp_neighbor(root, e.central_rr, "Central RR", "Central Route Reflector"); !r)
      base::log::error("Failed to peer with Central RR", {{"error", r.error()}});
  }
  for (const auto& mx : e.local_mx) {
    base::log::info("Peering with local MX", {{"ip", mx.ip}, {"name", mx.name}});
    if (auto r = steps.add_ibgp_neighbor(root, mx.ip, mx.name, mx.description); !r)
      base::log::error("Failed to peer with local MX", {{"error", r.error()}, {"ip", mx.ip}});
  }
  if (!e.local_mx.empty()) steps.apply_origin_tagging(root);

  auto restored = steps.restore_state(root);
  if (!restored) edge_start_failed(restored.error());
  for (const auto& peer : *restored) {
    if (auto r = steps.provision_customer(root, *peer); !r)
      base::log::error("Failed to restore customer peer", {{"error", r.error()}, {"peer", peer->neighbor_ip}});
  }

  bool local_router_polled = !e.mx204_snmp.host.empty() || !e.mx204_ssh.host.empty();
  if (local_router_polled) steps.start_backbone_checker(root);
  if (auto api = steps.start_api(root, e.api_listen, usable_edge_central_secret(e.central_secret)); !api)
    edge_start_failed(api.error());
  steps.start_status_line(root);
  base::log::info("Edge RR started", {{"edge", e.short_name}, {"api", e.api_listen}});
}

}  // namespace cvbgp::cmd
