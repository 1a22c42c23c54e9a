#include "base/log.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"

namespace cvbgp::cmd {

void run_edge_steps(const base::Context& root, const config::Config& cfg, EdgeSteps& steps) {
  if (auto started = steps.start_edge(root, cfg); !started)
    base::log::fatal("Failed to start Edge RR", {{"error", started.error()}});
  base::log::info("Edge RR started", {{"edge", cfg.edge.short_name}, {"api", cfg.edge.api_listen}});
}

}  // namespace cvbgp::cmd
