// The backbone checker on the edge server: built at start from the local
// router's SNMP (else SSH) host, replaced by the backbone-config route; a
// target result that differs from the filter's rebuilds it on a worker.
#include <fmt/format.h>

#include "base/log.hpp"
#include "edge/backbone_checker.hpp"
#include "edge/server.hpp"

namespace cvbgp::edge {

namespace {

std::vector<BackboneTarget> backbone_wiring_targets(const FabricConfig& config) {
  std::vector<BackboneTarget> out;
  for (const auto& e : config.next_hop_map)
    out.push_back({.edge_name = e.edge_name, .backbone_ip = e.backbone_ip, .community = e.community});
  return out;
}

}  // namespace

std::shared_ptr<BackboneChecker> Server::backbone_checker() const {
  std::shared_lock lock(mu_);
  return checker_;
}

void Server::run_backbone_checker(std::shared_ptr<BackboneChecker> checker) {
  // A result that differs from what the filter was last built with asks for
  // a rebuild, a flip or not: a filter built before this checker's first
  // poll (at start, or by the checker it replaces) catches up with it. The
  // rebuild reads the stored configuration and every target's current state.
  const BackboneChecker* self = checker.get();
  checker->set_on_result(
      [this, self](const BackboneTarget& target, bool up) -> std::function<void()> {
        // A replaced checker's last poll no longer counts.
        if (backbone_checker().get() != self || !filter_built_differs(target.backbone_ip, up)) return {};
        return fabric_rebuild_job();
      },
      [this](std::function<void()> job) { workers_.post(std::move(job)); });
  auto ctx = root_.with_cancel();
  {
    std::unique_lock lock(mu_);
    if (checker_ctx_) checker_ctx_->cancel();
    checker_ = checker;
    backbone_ = checker;
    checker_ctx_ = ctx;
  }
  checker->start(ctx, io_, workers_, *clock_);
}

void Server::start_backbone_checker() {
  const auto& e = cfg_.edge;
  SNMPConfig snmp{.community = e.mx204_snmp.community};
  std::int64_t port = 161;
  if (!e.mx204_snmp.host.empty()) {
    snmp.host = e.mx204_snmp.host;
    if (e.mx204_snmp.port != 0) port = e.mx204_snmp.port;
  } else {
    snmp.host = e.mx204_ssh.host;
  }
  // Only an address or a host name may reach the SNMP library.
  if (auto ok = check_snmp_host(snmp.host); !ok) {
    log::error("Backbone health checker not started", {{"error", ok.error()}});
    return;
  }
  if (port < 1 || port > 65535) {
    log::error("Backbone health checker not started",
               {{"error", fmt::format("edge.mx204_snmp.port {} is not a UDP port", port)}});
    return;
  }
  snmp.port = static_cast<int>(port);
  if (!e.mx204_snmp.host.empty())
    log::info("Starting backbone health checker", {{"mx204", snmp.host}, {"method", "snmp"}});
  else
    log::info("Starting backbone health checker (using SSH host with default SNMP)",
              {{"mx204", snmp.host}, {"method", "snmp-from-ssh"}});
  auto checker = std::make_shared<BackboneChecker>(snmp);
  if (auto restored = fabric_config()) checker->set_targets(backbone_wiring_targets(*restored));
  run_backbone_checker(std::move(checker));
}

}  // namespace cvbgp::edge
