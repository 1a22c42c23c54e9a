#include "cmd/cv-bgp/central_wiring.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

std::unique_ptr<RunningMode> run_central(Runtime& rt) {
  auto wiring = std::make_unique<CentralWiring>(rt.io.get_executor(), rt.workers, rt.slow_workers, rt.bgp);
  wiring->set_router_pool(rt.router_workers);
  wiring->set_root_context(rt.root);
  wiring->set_updater(rt.updater);
  wiring->set_connections_per_address(static_cast<std::size_t>(rt.config.admin.max_connections_per_address));
  run_central_steps(rt.root, rt.config, rt.config_path, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd
