#include "policy/policy_rule.hpp"

namespace cvbgp::policy {

void to_json(base::Json& j, const Condition& c) {
  j = base::Json::object();
  j["type"] = c.type;
  j["value"] = c.value;
}

void to_json(base::Json& j, const Action& a) {
  j = base::Json::object();
  j["type"] = a.type;
  j["value"] = a.value;
}

void to_json(base::Json& j, const PolicyRule& r) {
  j = base::Json::object();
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

base::Result<void> decode_json(const base::Json& j, Condition& out) {
  return base::ObjectReader(j).field("type", out.type).field("value", out.value).finish();
}

base::Result<void> decode_json(const base::Json& j, Action& out) {
  return base::ObjectReader(j).field("type", out.type).field("value", out.value).finish();
}

base::Result<void> decode_json(const base::Json& j, PolicyRule& out) {
  return base::ObjectReader(j)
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

}  // namespace cvbgp::policy
