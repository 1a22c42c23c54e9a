/*
 * Turns the outcome of a policy compiler run into JSON and back, with the same key names in both
 * directions. The status writer nests the per-rule errors through the error overload.
 */
#include "bgp/policy_compile_status.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const PolicyCompileError& e) {
  j = base::Json::object();
  j["rule_id"] = e.rule_id;
  j["rule_name"] = e.rule_name;
  j["error"] = e.error;
}

void to_json(base::Json& j, const PolicyCompileStatus& s) {
  j = base::Json::object();
  j["applied_at"] = base::time_json(s.applied_at);
  j["enabled_rules"] = s.enabled_rules;
  j["compiled"] = s.compiled;
  // A run without failures has neither key, so a reader must take a missing "errors" or
  // "assign_error" as none, whereas the two counts are written even at 0.
  if (!s.errors.empty()) j["errors"] = s.errors;
  if (!s.assign_error.empty()) j["assign_error"] = s.assign_error;
}

base::Result<void> decode_json(const base::Json& j, PolicyCompileError& out) {
  return base::ObjectReader(j)
      .field("rule_id", out.rule_id)
      .field("rule_name", out.rule_name)
      .field("error", out.error)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, PolicyCompileStatus& out) {
  return base::ObjectReader(j)
      .field("applied_at", out.applied_at)
      .field("enabled_rules", out.enabled_rules)
      .field("compiled", out.compiled)
      .field("errors", out.errors)
      .field("assign_error", out.assign_error)
      .finish();
}

}  // namespace cvbgp::bgp
