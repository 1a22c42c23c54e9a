/*
 * Copies the policy engine's rules into one list and hands it to the BGP server; a failure is
 * logged, not returned.
 */
#include <vector>

#include "api/server.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

void Server::apply_policies() {
  std::vector<policy::PolicyRule> rules;
  for (const auto& rule : policy_engine_.list()) rules.push_back(*rule);
  if (auto applied = bgp_->apply_policy_rules(base::Context::background(), rules); !applied)
    base::log::error("Failed to apply policy rules", {{"error", applied.error()}});
}

}  // namespace cvbgp::api
