// The edge mode's start-up: the edge daemon behind one call. run_edge_steps()
// starts it and ends the process when it cannot start.
#pragma once

#include "base/context.hpp"
#include "base/error.hpp"
#include "config/config.hpp"

namespace cvbgp::cmd {

class EdgeSteps {
 public:
  virtual ~EdgeSteps() = default;
  // Builds the edge daemon from a copy of the configuration and starts it:
  // sessions, state restore, its tasks and its API listener.
  virtual base::Result<void> start_edge(const base::Context& root, const config::Config& cfg) = 0;
};

// Fatal "Failed to start Edge RR" (exit status 1) when the edge refuses to start.
void run_edge_steps(const base::Context& root, const config::Config& cfg, EdgeSteps& steps);

}  // namespace cvbgp::cmd
