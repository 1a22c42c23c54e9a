#include <memory>

#include "cmd/cv-bgp/edge_wiring.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

std::unique_ptr<RunningMode> run_edge(Runtime& rt) {
  auto wiring = std::make_unique<EdgeWiring>(EdgeWiring::Deps{.config = rt.config,
                                                              .root = rt.root,
                                                              .executor = rt.io.get_executor(),
                                                              .workers = rt.workers,
                                                              .slow_workers = rt.slow_workers,
                                                              .bgp = rt.bgp,
                                                              .config_path = rt.config_path});
  run_edge_steps(rt.root, rt.config, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd
