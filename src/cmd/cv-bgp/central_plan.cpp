#include "cmd/cv-bgp/central_plan.hpp"

#include "policy/irr_validator.hpp"
#include "policy/rpki_feed_url.hpp"
#include "tavrin/webhook_signature.hpp"

namespace cvbgp::cmd {

CentralPlan plan_central(const config::Config& cfg) {
  CentralPlan p;
  bool tavrin_configured = !cfg.tavrin.endpoint.empty() && !cfg.tavrin.api_key.empty();
  p.legacy_sync = tavrin_configured && !cfg.control_plane.enabled;
  p.warn_legacy_sync_off = cfg.control_plane.enabled && !cfg.tavrin.endpoint.empty();
  p.webhook_key_usable = tavrin::signing_key_usable(cfg.tavrin.api_key);
  p.control_plane = cfg.control_plane.enabled;
  p.irr = cfg.irr.enabled;
  p.rpki_enforce = cfg.rpki.enabled;
  p.rpki_feed = policy::rpki_feed_address(cfg.rpki.validator_url);
  p.irr_whois_server = cfg.irr.whois_server.empty() ? std::string(policy::kDefaultWhoisServer) : cfg.irr.whois_server;
  p.control_plane_endpoint = cfg.control_plane.endpoint;
  while (p.control_plane_endpoint.ends_with('/')) p.control_plane_endpoint.pop_back();
  p.control_plane_poll =
      cfg.control_plane.poll_interval > base::Duration::zero() ? cfg.control_plane.poll_interval : kDefaultControlPlanePoll;
  p.service_name = cfg.update.service_name.empty() ? "cv-bgp" : cfg.update.service_name;
  return p;
}

}  // namespace cvbgp::cmd
