#include "cmd/cv-bgp/central_wiring.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

std::unique_ptr<RunningMode> run_central(Runtime& rt) {
  auto add_ibgp = [&bgp = rt.bgp](const base::Context& ctx, const config::IBGPNeighborConfig& n) {
    return bgp.add_ibgp_neighbor(ctx, n.ip, n.name, n.description);
  };
  auto wiring = std::make_unique<CentralWiring>(rt.io.get_executor(), rt.workers, add_ibgp);
  run_central_steps(rt.root, rt.config, rt.config_path, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd
