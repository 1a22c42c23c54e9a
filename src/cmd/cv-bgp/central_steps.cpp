#include "base/log.hpp"
#include "cmd/cv-bgp/central_plan.hpp"
#include "cmd/cv-bgp/central_steps.hpp"
#include "cmd/cv-bgp/config_path.hpp"

namespace cvbgp::cmd {

void run_central_steps(const base::Context& root, const config::Config& cfg, const std::string& config_flag,
                       CentralSteps& steps) {
  const CentralPlan plan = plan_central(cfg);

  for (const auto& n : cfg.ibgp_neighbors) {
    if (auto added = steps.add_ibgp_neighbor(root, n); !added)
      log::error("Failed to add iBGP neighbor", {{"error", added.error()}, {"ip", n.ip}});
  }

  steps.build_tavrin(cfg.tavrin);
  if (plan.warn_legacy_sync_off)
    log::warn("tavrin sync configured but control_plane.enabled — legacy tavrin sync stays off");
  if (plan.legacy_sync) steps.start_tavrin_sync(root);

  steps.start_rpki(root, plan.rpki_feed);
  if (plan.irr) steps.build_irr(plan.irr_whois_server);

  steps.build_admin(cfg.oauth);
  steps.configure_admin({.rpki_enforce = plan.rpki_enforce,
                         .with_irr = plan.irr,
                         .irr_whois_server = plan.irr_whois_server,
                         .tavrin_enabled = plan.legacy_sync,
                         .config_path = admin_config_path(config_flag),
                         .service_name = plan.service_name,
                         .router_write_keys = cfg.admin.router_write_keys,
                         .trusted_proxies = cfg.admin.trusted_proxies,
                         .wave_registry_url = cfg.admin.wave_registry_url,
                         .tavrin_console_url = cfg.tavrin.console_url});
  steps.start_peer_broadcaster(root);
  steps.start_wave_tasks(root);

  if (plan.control_plane) {
    bool started = steps.start_control_plane(root, {.endpoint = plan.control_plane_endpoint,
                                                    .secret = cfg.control_plane.secret,
                                                    .admin_key_prefix = cfg.control_plane.admin_key_prefix,
                                                    .pinned_pops = cfg.control_plane.pops,
                                                    .poll_interval = plan.control_plane_poll});
    if (started)
      log::info("Control-plane sync started", {{"endpoint", cfg.control_plane.endpoint},
                                             {"pinned_pops", cfg.control_plane.pops},
                                               {"poll_interval", cfg.control_plane.poll_interval}});
  }

  // Only a route that exists can refuse: without one the warning would
  // tell the operator of a webhook that is not there.
  if (steps.register_tavrin_webhook(cfg.tavrin.api_key) && !plan.webhook_key_usable)
    log::warn("Tavrin webhook refuses every request: tavrin.api_key is empty or an unresolved reference",
              {{"path", "/webhook/tavrin"}});

  steps.start_admin_listener(root, cfg.admin.listen);
  log::info("Central RR started", {{"listen", cfg.admin.listen}});
}

}  // namespace cvbgp::cmd
