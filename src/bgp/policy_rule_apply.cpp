/*
 * Copies the engine's current rules into a plain list and has the server compile them all in one
 * run, since each run replaces the whole earlier result.
 */
#include "bgp/policy_rule_apply.hpp"

#include <vector>

#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

void apply_policy_catalogue(const policy::PolicyEngine& engine, Server& bgp) {
  std::vector<policy::PolicyRule> rules;
  for (const auto& rule : engine.list()) rules.push_back(*rule);
  if (auto applied = bgp.apply_policy_rules(base::Context::background(), rules); !applied)
    base::log::error("Failed to apply policy rules", {{"error", applied.error()}});
}

}  // namespace cvbgp::bgp
