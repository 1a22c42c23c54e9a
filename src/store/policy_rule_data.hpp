// The stored form of a policy rule (section `policy_rules`): the rule's
// fields with plain texts for direction and types; every key always written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "policy/policy_rule.hpp"

namespace cvbgp::store {

struct RuleTermData {
  std::string type;
  std::string value;

  friend bool operator==(const RuleTermData&, const RuleTermData&) = default;
};

struct PolicyRuleData {
  std::string id;
  std::string name;
  std::string description;
  std::string direction;
  std::int64_t priority = 0;
  bool is_enabled = false;
  bool match_all = false;
  std::vector<RuleTermData> conditions;  // written as null when empty
  std::vector<RuleTermData> actions;     // written as null when empty
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const PolicyRuleData&, const PolicyRuleData&) = default;
};

// Field-for-field copies, in the order given.
std::vector<PolicyRuleData> convert_policy_rules(const std::vector<std::shared_ptr<const policy::PolicyRule>>& rules);
PolicyRuleData to_policy_rule_data(const policy::PolicyRule& rule);
policy::PolicyRule to_policy_rule(const PolicyRuleData& data);

void to_json(base::Json& j, const PolicyRuleData& r);
base::Result<void> decode_json(const base::Json& j, PolicyRuleData& out);

}  // namespace cvbgp::store
