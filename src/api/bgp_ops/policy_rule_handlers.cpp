// The policy-rule catalogue over the API. Every change is saved and compiled
// before the answer; the compiler's outcome is read from compile-status.
#include <fmt/format.h>

#include "api/bgp_ops/policy_ops_routes.hpp"
#include "bgp/server.hpp"
#include "policy/policy_engine.hpp"
#include "policy/rule_types.hpp"

namespace cvbgp::api::bgp_ops {

namespace {

constexpr std::string_view kNoSuchPolicy = "policy not found";

// The body read into an empty rule. Any field may be left out; the whole
// body must be one JSON object (an empty body is refused).
base::Result<policy::PolicyRule> policy_rule_from_body(const http::Request& req) {
  auto doc = base::parse_json(req.body());
  if (!doc) return base::fail(doc.error());
  if (!doc->is_object()) return base::fail(base::json_detail::type_error(*doc, "object"));
  policy::PolicyRule rule;
  if (auto r = decode_json(*doc, rule); !r) return base::fail(r.error());
  return rule;
}

base::Json policy_type_list(const std::vector<policy::TypeEntry>& entries) {
  base::Json out = base::Json::array();
  for (const auto& e : entries) {
    base::Json one = base::Json::object();
    for (const auto& [k, v] : e) one[k] = v;
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

http::Response PolicyOpsRoutes::handle_list_policies(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& rule : deps_.policy_engine.list()) list.push_back(*rule);
  return http::json(list.empty() ? base::Json(nullptr) : list);
}

http::Response PolicyOpsRoutes::handle_policy_types(http::Request&) {
  return http::json(base::Json{{"conditions", policy_type_list(policy::condition_types())},
                               {"actions", policy_type_list(policy::action_types())}});
}

http::Response PolicyOpsRoutes::handle_create_policy(http::Request& req) {
  auto rule = policy_rule_from_body(req);
  if (!rule) return http::bad_request(rule.error());
  if (rule->id.empty()) rule->id = fmt::format("rule-{}", base::unix_nanos(base::now()));
  rule->created_at = base::now();
  rule->updated_at = base::now();
  deps_.policy_engine.set(*rule);
  save_and_compile();
  return http::json(http::Status::created, base::Json(*rule));
}

http::Response PolicyOpsRoutes::handle_update_policy(http::Request& req) {
  const std::string id(req.param("id"));
  auto stored = deps_.policy_engine.get(id);
  if (!stored) return http::error(http::Status::not_found, kNoSuchPolicy);
  auto rule = policy_rule_from_body(req);
  if (!rule) return http::bad_request(rule.error());
  rule->id = id;
  rule->created_at = stored->created_at;
  rule->updated_at = base::now();
  deps_.policy_engine.set(*rule);
  save_and_compile();
  return http::json(base::Json(*rule));
}

http::Response PolicyOpsRoutes::handle_delete_policy(http::Request& req) {
  // An unknown id is no failure: the file is rewritten and the rules compiled all the same.
  deps_.policy_engine.remove(std::string(req.param("id")));
  save_and_compile();
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response PolicyOpsRoutes::handle_toggle_policy(http::Request& req) {
  auto stored = deps_.policy_engine.get(std::string(req.param("id")));
  if (!stored) return http::error(http::Status::not_found, kNoSuchPolicy);
  // Stored rules are shared and never changed in place: the catalogue gets a new one.
  policy::PolicyRule flipped = *stored;
  flipped.is_enabled = !flipped.is_enabled;
  flipped.updated_at = base::now();
  const bool enabled = flipped.is_enabled;
  deps_.policy_engine.set(std::move(flipped));
  save_and_compile();
  return http::json(base::Json{{"status", "toggled"}, {"is_enabled", enabled}});
}

http::Response PolicyOpsRoutes::handle_policy_compile_status(http::Request&) {
  return http::json(base::Json(deps_.bgp.policy_compile_state()));
}

}  // namespace cvbgp::api::bgp_ops
