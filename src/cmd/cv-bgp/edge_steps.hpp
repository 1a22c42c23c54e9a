// The edge mode's start-up steps, one call each. run_edge_steps() holds their
// order, the decisions of the configuration and the start's log lines; an
// implementation does the work behind them (tests record the calls).
#pragma once

#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "edge/server.hpp"

namespace cvbgp::cmd {

class EdgeSteps {
 public:
  virtual ~EdgeSteps() = default;
  // A session to the central route reflector or to a local router.
  virtual base::Result<void> add_ibgp_neighbor(const base::Context& root, const std::string& ip,
                                               const std::string& name, const std::string& description) = 0;
  // Origin tagging of the local routers' routes; failures are logged.
  virtual void apply_origin_tagging(const base::Context& root) = 0;
  // The state file into the edge's lists, the fabric import filter rebuilt
  // from a restored configuration; the customers saved now. A file that
  // cannot be read or parsed is logged and restores nothing; an error means
  // the edge cannot start.
  virtual base::Result<std::vector<edge::CustomerPeerPtr>> restore_state(const base::Context& root) = 0;
  // A saved customer's session and import filter again.
  virtual base::Result<void> provision_customer(const base::Context& root, const edge::CustomerPeer& peer) = 0;
  // The checker of the local router's SNMP (else SSH) host; a host it cannot
  // use is logged and none runs.
  virtual void start_backbone_checker(const base::Context& root) = 0;
  // The edge API on `listen`, guarded by `secret` (empty: none usable). A
  // listener that cannot bind is logged and the edge goes on without it; an
  // error means the edge cannot start.
  virtual base::Result<void> start_api(const base::Context& root, const std::string& listen,
                                       const std::string& secret) = 0;
  // The "Edge status" line every minute.
  virtual void start_status_line(const base::Context& root) = 0;
};

// Every step in order; returns once all are started. A failed session or
// customer is logged and the start goes on; a step that cannot start ends
// the process: fatal "Failed to start Edge RR" (exit status 1).
void run_edge_steps(const base::Context& root, const config::Config& cfg, EdgeSteps& steps);

}  // namespace cvbgp::cmd
