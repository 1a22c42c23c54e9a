#include "store/policy_rule_data.hpp"

namespace cvbgp::store {

PolicyRuleData to_policy_rule_data(const policy::PolicyRule& rule) {
  PolicyRuleData d{.id = rule.id,
                   .name = rule.name,
                   .description = rule.description,
                   .direction = rule.direction,
                   .priority = rule.priority,
                   .is_enabled = rule.is_enabled,
                   .match_all = rule.match_all,
                   .created_at = rule.created_at,
                   .updated_at = rule.updated_at};
  for (const auto& c : rule.conditions) d.conditions.push_back({c.type, c.value});
  for (const auto& a : rule.actions) d.actions.push_back({a.type, a.value});
  return d;
}

policy::PolicyRule to_policy_rule(const PolicyRuleData& data) {
  policy::PolicyRule r{.id = data.id,
                       .name = data.name,
                       .description = data.description,
                       .direction = data.direction,
                       .priority = data.priority,
                       .is_enabled = data.is_enabled,
                       .match_all = data.match_all,
                       .created_at = data.created_at,
                       .updated_at = data.updated_at};
  for (const auto& c : data.conditions) r.conditions.push_back({c.type, c.value});
  for (const auto& a : data.actions) r.actions.push_back({a.type, a.value});
  return r;
}

std::vector<PolicyRuleData> convert_policy_rules(const std::vector<std::shared_ptr<const policy::PolicyRule>>& rules) {
  std::vector<PolicyRuleData> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) out.push_back(to_policy_rule_data(*rule));
  return out;
}

// The stored form has the rule's keys in the rule's order: the rule's own
// coding serves both, so the state file and the API can't drift apart.
void to_json(base::Json& j, const PolicyRuleData& r) { policy::to_json(j, to_policy_rule(r)); }

base::Result<void> decode_json(const base::Json& j, PolicyRuleData& out) {
  auto rule = to_policy_rule(out);  // what the text leaves out stays as it was
  auto r = policy::decode_json(j, rule);
  out = to_policy_rule_data(rule);
  return r;
}

}  // namespace cvbgp::store
