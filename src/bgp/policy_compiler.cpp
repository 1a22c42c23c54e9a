#include "bgp/server.hpp"

namespace cvbgp::bgp {

base::Result<void> Server::apply_policy_rules(const base::Context&, const std::vector<policy::PolicyRule>&) {
  return base::fail("applying policy rules: not built yet");
}

PolicyCompileStatus Server::policy_compile_state() const {
  std::shared_lock lock(mu_);
  return compile_status_;
}

}  // namespace cvbgp::bgp
