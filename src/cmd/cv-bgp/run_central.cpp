#include "base/log.hpp"
#include "cmd/cv-bgp/run_modes.hpp"

namespace cvbgp::cmd {

void run_central(Runtime&) {
  // The central subsystems (iBGP neighbours, validators, admin server) hang
  // their start-up steps here as they are built.
  base::log::info("Central RR started");
}

}  // namespace cvbgp::cmd
