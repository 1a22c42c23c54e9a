#include "bgp/server.hpp"

namespace cvbgp::bgp {

base::Result<void> Server::add_flow_spec_rule(const base::Context&, const FlowSpecRule&) {
  return base::fail("adding flowspec rule: not built yet");
}

base::Result<void> Server::remove_flow_spec_rule(const base::Context&, const FlowSpecRule&) {
  return base::fail("removing flowspec rule: not built yet");
}

}  // namespace cvbgp::bgp
