// What the configuration decides about the central mode, as plain values:
// which optional parts run and with which derived settings.
#pragma once

#include <string>

#include "base/duration.hpp"
#include "config/config.hpp"

namespace cvbgp::cmd {

inline constexpr base::Duration kDefaultControlPlanePoll = std::chrono::seconds(60);

struct CentralPlan {
  // The periodic Tavrin sync and its status report: endpoint and key set,
  // control plane off.
  bool legacy_sync = false;
  // Both Tavrin and the control plane are configured: the warning that
  // legacy sync stays off.
  bool warn_legacy_sync_off = false;
  // The webhook refuses every call while the key is empty or an unresolved
  // reference; start-up warns about it.
  bool webhook_key_usable = false;
  bool control_plane = false;
  bool irr = false;
  bool rpki_enforce = false;
  std::string rpki_feed;         // configured, else RPKI_VALIDATOR_URL, else the public feed
  std::string irr_whois_server;  // configured, else the public server
  std::string control_plane_endpoint;       // every trailing "/" removed
  base::Duration control_plane_poll{};      // kDefaultControlPlanePoll when not positive
  std::string service_name;                 // "cv-bgp" when empty
};

CentralPlan plan_central(const config::Config& cfg);

}  // namespace cvbgp::cmd
