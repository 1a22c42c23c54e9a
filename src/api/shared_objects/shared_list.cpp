/*
 * Turns a shared list and its per-router status records into JSON and back. The writers leave out
 * fields that hold nothing, and the readers ask for the same keys without requiring them, so both
 * sides must change together when a key is added or renamed. The list's overloads rely on the
 * status overloads for the values of the router table.
 */
#include "api/shared_objects/shared_list.hpp"

namespace cvbgp::api {

void to_json(base::Json& j, const SharedListRouterStatus& s) {
  j = base::Json::object();
  j["status"] = s.status;
  // A status with nothing to report comes out with two keys, "status" and "checked_at"; one with 3
  // added and 0 removed gains "added": 3 and no "removed".
  if (!s.detail.empty()) j["detail"] = s.detail;
  if (s.added != 0) j["added"] = s.added;
  if (s.removed != 0) j["removed"] = s.removed;
  j["checked_at"] = base::time_json(s.checked_at);
}

void to_json(base::Json& j, const SharedList& l) {
  j = base::Json::object();
  j["name"] = l.name;
  if (!l.description.empty()) j["description"] = l.description;
  j["prefixes"] = l.prefixes;
  if (!l.router_ids.empty()) j["router_ids"] = l.router_ids;
  if (!l.source.empty()) j["source"] = l.source;
  // Each value goes through the status overload above. A list with no status on record gets no
  // "router_status" key, whereas "prefixes" is written even when empty.
  if (!l.router_status.empty()) {
    base::Json table = base::Json::object();
    for (const auto& [id, status] : l.router_status) table[id] = status;
    j["router_status"] = std::move(table);
  }
  j["created_at"] = base::time_json(l.created_at);
  j["updated_at"] = base::time_json(l.updated_at);
}

base::Result<void> decode_json(const base::Json& j, SharedListRouterStatus& s) {
  return base::ObjectReader(j)
      .field("status", s.status)
      .field("detail", s.detail)
      .field("added", s.added)
      .field("removed", s.removed)
      .field("checked_at", s.checked_at)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, SharedList& l) {
  return base::ObjectReader(j)
      .field("name", l.name)
      .field("description", l.description)
      .field("prefixes", l.prefixes)
      .field("router_ids", l.router_ids)
      .field("source", l.source)
      .field("router_status", l.router_status)
      .field("created_at", l.created_at)
      .field("updated_at", l.updated_at)
      .finish();
}

}  // namespace cvbgp::api
