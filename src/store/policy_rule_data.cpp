#include "store/policy_rule_data.hpp"

namespace cvbgp::store {

using base::Json;
using base::ObjectReader;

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

void to_json(Json& j, const RuleTermData& t) {
  j = Json::object();
  j["type"] = t.type;
  j["value"] = t.value;
}

void to_json(Json& j, const PolicyRuleData& r) {
  j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["description"] = r.description;
  j["direction"] = r.direction;
  j["priority"] = r.priority;
  j["is_enabled"] = r.is_enabled;
  j["match_all"] = r.match_all;
  j["conditions"] = base::list_or_null(r.conditions);
  j["actions"] = base::list_or_null(r.actions);
  j["created_at"] = base::time_json(r.created_at);
  j["updated_at"] = base::time_json(r.updated_at);
}

base::Result<void> decode_json(const Json& j, RuleTermData& out) {
  return ObjectReader(j).field("type", out.type).field("value", out.value).finish();
}

base::Result<void> decode_json(const Json& j, PolicyRuleData& out) {
  return ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("direction", out.direction)
      .field("priority", out.priority)
      .field("is_enabled", out.is_enabled)
      .field("match_all", out.match_all)
      .field("conditions", out.conditions)
      .field("actions", out.actions)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::store
