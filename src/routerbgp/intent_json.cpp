#include "routerbgp/intent_json.hpp"

namespace cvbgp::routerbgp {
namespace {

// Fields marked "omitted when empty" in the stored form.
template <typename T>
void put_unless_empty(base::Json& j, const char* key, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    if (value != 0) j[key] = value;
  } else {
    if (!value.empty()) j[key] = value;
  }
}

}  // namespace

void to_json(base::Json& j, const ImportPrefix& v) {
  j = base::Json::object();
  j["prefix"] = v.prefix;
  put_unless_empty(j, "max_len", v.max_len);
  put_unless_empty(j, "source", v.source);
  put_unless_empty(j, "origin", v.origin);
}

void to_json(base::Json& j, const PrependRule& v) {
  j = base::Json{{"name", v.name}, {"regex", v.regex}, {"count", v.count}};
}

void to_json(base::Json& j, const PrefixList& v) {
  j = base::Json::object();
  j["name"] = v.name;
  j["family"] = v.family;
  j["prefixes"] = base::list_or_null(v.prefixes);
  if (v.automatic) j["auto"] = true;
  if (v.advertise) j["advertise"] = true;
}

void to_json(base::Json& j, const RetiredSet& v) {
  j = base::Json::object();
  if (!v.neighbors.empty()) j["neighbors"] = v.neighbors;
  put_unless_empty(j, "policies", v.policies);
  put_unless_empty(j, "prefix_lists", v.prefix_lists);
  put_unless_empty(j, "as_paths", v.as_paths);
  put_unless_empty(j, "discards", v.discards);
}

void to_json(base::Json& j, const Upstream& v) {
  j = base::Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["policy_name"] = v.policy_name;
  j["peer_asn"] = v.peer_asn;
  put_unless_empty(j, "neighbor_v4", v.neighbor_v4);
  put_unless_empty(j, "neighbor_v6", v.neighbor_v6);
  put_unless_empty(j, "md5_v4", v.md5_v4);
  put_unless_empty(j, "md5_v6", v.md5_v6);
  put_unless_empty(j, "description", v.description);
  put_unless_empty(j, "export_prefix_list_v4", v.export_prefix_list_v4);
  put_unless_empty(j, "export_prefix_list_v6", v.export_prefix_list_v6);
  put_unless_empty(j, "export_communities", v.export_communities);
  if (!v.prepends.empty()) j["prepends"] = v.prepends;
  put_unless_empty(j, "external_policy_v4", v.external_policy_v4);
  put_unless_empty(j, "external_policy_v6", v.external_policy_v6);
  j["enabled_v4"] = v.enabled_v4;
  j["enabled_v6"] = v.enabled_v6;
  j["created_at"] = base::time_json(v.created_at);
  j["updated_at"] = base::time_json(v.updated_at);
}

void to_json(base::Json& j, const Peer& v) {
  j = base::Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["kind"] = v.kind;
  j["asn"] = v.asn;
  put_unless_empty(j, "description", v.description);
  put_unless_empty(j, "neighbors_v4", v.neighbors_v4);
  put_unless_empty(j, "neighbors_v6", v.neighbors_v6);
  put_unless_empty(j, "md5", v.md5);
  put_unless_empty(j, "export_mode", v.export_mode);
  if (!v.import_v4.empty()) j["import_v4"] = v.import_v4;
  if (!v.import_v6.empty()) j["import_v6"] = v.import_v6;
  put_unless_empty(j, "as_set", v.as_set);
  put_unless_empty(j, "as_set_asns", v.as_set_asns);
  j["as_set_last_sync"] = base::time_json(v.as_set_last_sync);
  j["enabled"] = v.enabled;
  j["created_at"] = base::time_json(v.created_at);
  j["updated_at"] = base::time_json(v.updated_at);
}

void to_json(base::Json& j, const Intent& v) {
  j = base::Json::object();
  j["router_id"] = v.router_id;
  put_unless_empty(j, "local_asn", v.local_asn);
  if (!v.prefix_lists.empty()) j["prefix_lists"] = v.prefix_lists;
  if (!v.upstreams.empty()) j["upstreams"] = v.upstreams;
  if (!v.peers.empty()) j["peers"] = v.peers;
  if (v.retired) j["retired"] = *v.retired;
  j["adopted_at"] = base::time_json(v.adopted_at);
  j["updated_at"] = base::time_json(v.updated_at);
}

base::Result<void> decode_json(const base::Json& j, ImportPrefix& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("max_len", out.max_len)
      .field("source", out.source)
      .field("origin", out.origin)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, PrependRule& out) {
  return base::ObjectReader(j).field("name", out.name).field("regex", out.regex).field("count", out.count).finish();
}

base::Result<void> decode_json(const base::Json& j, PrefixList& out) {
  return base::ObjectReader(j)
      .field("name", out.name)
      .field("family", out.family)
      .field("prefixes", out.prefixes)
      .field("auto", out.automatic)
      .field("advertise", out.advertise)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, RetiredSet& out) {
  return base::ObjectReader(j)
      .field("neighbors", out.neighbors)
      .field("policies", out.policies)
      .field("prefix_lists", out.prefix_lists)
      .field("as_paths", out.as_paths)
      .field("discards", out.discards)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Upstream& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("policy_name", out.policy_name)
      .field("peer_asn", out.peer_asn)
      .field("neighbor_v4", out.neighbor_v4)
      .field("neighbor_v6", out.neighbor_v6)
      .field("md5_v4", out.md5_v4)
      .field("md5_v6", out.md5_v6)
      .field("description", out.description)
      .field("export_prefix_list_v4", out.export_prefix_list_v4)
      .field("export_prefix_list_v6", out.export_prefix_list_v6)
      .field("export_communities", out.export_communities)
      .field("prepends", out.prepends)
      .field("external_policy_v4", out.external_policy_v4)
      .field("external_policy_v6", out.external_policy_v6)
      .field("enabled_v4", out.enabled_v4)
      .field("enabled_v6", out.enabled_v6)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Peer& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("kind", out.kind)
      .field("asn", out.asn)
      .field("description", out.description)
      .field("neighbors_v4", out.neighbors_v4)
      .field("neighbors_v6", out.neighbors_v6)
      .field("md5", out.md5)
      .field("export_mode", out.export_mode)
      .field("import_v4", out.import_v4)
      .field("import_v6", out.import_v6)
      .field("as_set", out.as_set)
      .field("as_set_asns", out.as_set_asns)
      .field("as_set_last_sync", out.as_set_last_sync)
      .field("enabled", out.enabled)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Intent& out) {
  return base::ObjectReader(j)
      .field("router_id", out.router_id)
      .field("local_asn", out.local_asn)
      .field("prefix_lists", out.prefix_lists)
      .field("upstreams", out.upstreams)
      .field("peers", out.peers)
      .field("retired", out.retired)
      .field("adopted_at", out.adopted_at)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::routerbgp
