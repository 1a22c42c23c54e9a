#include "store/customer.hpp"

namespace cvbgp::store {

namespace {
constexpr std::string_view kControlPlaneIdPrefix = "cp-";
}

bool Customer::is_control_plane() const { return source == kSourceControlPlane || id.starts_with(kControlPlaneIdPrefix); }

std::string Customer::control_plane_pop() const {
  if (!id.starts_with(kControlPlaneIdPrefix)) return {};
  std::string_view rest = std::string_view(id).substr(kControlPlaneIdPrefix.size());
  auto dash = rest.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  return std::string(rest.substr(0, dash));
}

void to_json(base::Json& j, const CustomerPrefix& p) {
  j = base::Json::object();
  j["prefix"] = p.prefix;
  if (p.max_length) j["max_length"] = *p.max_length;
  if (!p.source.empty()) j["source"] = p.source;
  if (!p.origin.empty()) j["origin"] = p.origin;
}

void to_json(base::Json& j, const Customer& c) {
  j = base::Json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["peer_asn"] = c.peer_asn;
  j["neighbor_ips"] = base::list_or_null(c.neighbor_ips);
  if (!c.password.empty()) j["password"] = c.password;
  j["max_prefixes"] = c.max_prefixes;
  j["description"] = c.description;
  j["is_enabled"] = c.is_enabled;
  if (!c.source.empty()) j["source"] = c.source;
  j["prefixes"] = base::list_or_null(c.prefixes);
  if (!c.as_set.empty()) j["as_set"] = c.as_set;
  if (!c.cone_asns.empty()) j["cone_asns"] = c.cone_asns;
  j["created_at"] = base::time_json(c.created_at);
  j["updated_at"] = base::time_json(c.updated_at);
}

base::Result<void> decode_json(const base::Json& j, CustomerPrefix& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("max_length", out.max_length)
      .field("source", out.source)
      .field("origin", out.origin)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Customer& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("peer_asn", out.peer_asn)
      .field("neighbor_ips", out.neighbor_ips)
      .field("password", out.password)
      .field("max_prefixes", out.max_prefixes)
      .field("description", out.description)
      .field("is_enabled", out.is_enabled)
      .field("source", out.source)
      .field("prefixes", out.prefixes)
      .field("as_set", out.as_set)
      .field("cone_asns", out.cone_asns)
      .field("created_at", out.created_at)
      .field("updated_at", out.updated_at)
      .finish();
}

}  // namespace cvbgp::store
