#include "base/log.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

namespace {

// The edge daemon is not part of this build yet: its start is a no-op.
class EdgeWiring final : public EdgeSteps, public RunningMode {
 public:
  base::Result<void> start_edge(const base::Context&, const config::Config&) override {
    base::log::debug("Edge start-up step not part of this build", {{"step", "edge daemon"}});
    return {};
  }
};

}  // namespace

std::unique_ptr<RunningMode> run_edge(Runtime& rt) {
  auto wiring = std::make_unique<EdgeWiring>();
  run_edge_steps(rt.root, rt.config, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd
