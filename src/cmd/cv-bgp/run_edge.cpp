#include "base/log.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

void run_edge(Runtime&) {
  // The edge daemon's start-up steps hang here as it is built.
  base::log::info("Edge RR started");
}

}  // namespace cvbgp::cmd
