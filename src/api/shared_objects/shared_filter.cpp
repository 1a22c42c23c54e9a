/*
 * Converts a shared filter, its terms and its bindings to and from JSON. Writing leaves out most
 * parts when they are empty, and reading accepts their absence by keeping the member's default.
 * The key names are spelled out on both sides, so a new member needs a line in each direction or
 * it is lost on the way through.
 */
#include "api/shared_objects/shared_filter.hpp"

namespace cvbgp::api {

void to_json(base::Json& j, const SharedFilterTerm& t) {
  j = base::Json::object();
  j["name"] = t.name;
  if (!t.from.empty()) j["from"] = t.from;
  if (!t.then.empty()) j["then"] = t.then;
}

void to_json(base::Json& j, const SharedFilterAttachment& a) {
  j = base::Json::object();
  j["router_id"] = a.router_id;
  j["interface"] = a.interface;
  j["direction"] = a.direction;
  if (!a.description.empty()) j["description"] = a.description;
}

void to_json(base::Json& j, const SharedFilter& f) {
  j = base::Json::object();
  j["name"] = f.name;
  j["family"] = f.family;
  if (!f.description.empty()) j["description"] = f.description;
  if (!f.extra.empty()) j["extra"] = f.extra;
  // Written without an emptiness check, unlike the lists around it, so the key is present even for
  // a filter without terms.
  j["terms"] = f.terms;
  if (!f.router_ids.empty()) j["router_ids"] = f.router_ids;
  if (!f.attachments.empty()) j["attachments"] = f.attachments;
  if (!f.source.empty()) j["source"] = f.source;
  if (!f.router_status.empty()) {
    base::Json table = base::Json::object();
    for (const auto& [id, status] : f.router_status) table[id] = status;
    j["router_status"] = std::move(table);
  }
  j["created_at"] = base::time_json(f.created_at);
  j["updated_at"] = base::time_json(f.updated_at);
}

base::Result<void> decode_json(const base::Json& j, SharedFilterTerm& t) {
  return base::ObjectReader(j).field("name", t.name).field("from", t.from).field("then", t.then).finish();
}

base::Result<void> decode_json(const base::Json& j, SharedFilterAttachment& a) {
  return base::ObjectReader(j)
      .field("router_id", a.router_id)
      .field("interface", a.interface)
      .field("direction", a.direction)
      .field("description", a.description)
      .finish();
}

// Uses field, not required, for each key because to_json omits empty ones. Values are not
// validated here; the sync does that before it builds commands.
base::Result<void> decode_json(const base::Json& j, SharedFilter& f) {
  return base::ObjectReader(j)
      .field("name", f.name)
      .field("family", f.family)
      .field("description", f.description)
      .field("extra", f.extra)
      .field("terms", f.terms)
      .field("router_ids", f.router_ids)
      .field("attachments", f.attachments)
      .field("source", f.source)
      .field("router_status", f.router_status)
      .field("created_at", f.created_at)
      .field("updated_at", f.updated_at)
      .finish();
}

}  // namespace cvbgp::api
