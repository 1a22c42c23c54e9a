// The central mode's start-up steps, one call each. run_central_steps() holds
// their order and the decisions of the configuration; an implementation
// builds and starts the subsystems behind them (tests record the calls).
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "config/config.hpp"

namespace cvbgp::cmd {

// What the admin server is handed after it is built.
struct AdminSettings {
  bool rpki_enforce = false;
  bool with_irr = false;        // an IRR validator was built
  std::string irr_whois_server;  // the AS-set refresh asks it, with or without the validator
  bool tavrin_enabled = false;  // the periodic legacy sync runs
  std::string config_path;
  std::string service_name;
  std::vector<std::string> router_write_keys;  // admin keys (by name) that may change routers
  std::vector<std::string> trusted_proxies;    // peers whose forwarding headers count
  std::string wave_registry_url;               // linked from the setup wizard; empty: no link
  std::string tavrin_console_url;              // linked from control-plane customers; empty: no link
};

struct ControlPlaneSettings {
  std::string endpoint;  // without trailing "/"
  std::string secret;
  std::string admin_key_prefix;           // empty: the built-in prefix
  std::vector<std::string> pinned_pops;  // empty: the admin server's live POPs
  base::Duration poll_interval{};        // positive
};

class CentralSteps {
 public:
  virtual ~CentralSteps() = default;
  virtual base::Result<void> add_ibgp_neighbor(const base::Context& ctx, const config::IBGPNeighborConfig& n) = 0;
  // The Tavrin client and syncer, built in every case.
  virtual void build_tavrin(const config::TavrinConfig& tavrin) = 0;
  // The syncer's loop and the 30 s status report.
  virtual void start_tavrin_sync(const base::Context& root) = 0;
  virtual void start_rpki(const base::Context& root, const std::string& feed) = 0;
  virtual void build_irr(const std::string& whois_server) = 0;
  virtual void build_admin(const config::OAuthConfig& oauth) = 0;
  virtual void configure_admin(const AdminSettings& settings) = 0;
  virtual void start_peer_broadcaster(const base::Context& root) = 0;
  // The wave health monitor (60 s) and the shared-object sync worker.
  virtual void start_wave_tasks(const base::Context& root) = 0;
  // Client, syncer and admin-key authenticator, then the syncer's loop;
  // false when this build has no control-plane sync.
  virtual bool start_control_plane(const base::Context& root, const ControlPlaneSettings& settings) = 0;
  // POST /webhook/tavrin on the admin router, outside the access guards;
  // false when this build has no webhook route.
  virtual bool register_tavrin_webhook(const std::string& signing_key) = 0;
  // Serves the admin API; a failure is logged as "Admin API failed".
  virtual void start_admin_listener(const base::Context& root, const std::string& listen) = 0;
};

// Every step in order; returns once all are started. `config_flag` is the
// -config value as given.
void run_central_steps(const base::Context& root, const config::Config& cfg, const std::string& config_flag,
                       CentralSteps& steps);

}  // namespace cvbgp::cmd
