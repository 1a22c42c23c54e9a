/*
 * Converts customer peers and their prefixes to and from JSON, under the same keys in both
 * directions. The prefix functions serve the elements of a peer's auth_prefixes, and both decoders
 * chain one reader call per field, with finish giving the result of the chain.
 */
#include "edge/customer_peer.hpp"

namespace cvbgp::edge {

void to_json(base::Json& j, const CustomerPrefix& p) {
  j = base::Json::object();
  j["prefix"] = p.prefix;
  // Leaving the key out keeps an unset length distinct from a stored 0.
  if (p.max_length) j["max_length"] = *p.max_length;
}

base::Result<void> decode_json(const base::Json& j, CustomerPrefix& out) {
  return base::ObjectReader(j).field("prefix", out.prefix).field("max_length", out.max_length).finish();
}

void to_json(base::Json& j, const CustomerPeer& p) {
  j = base::Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["peer_asn"] = p.peer_asn;
  j["peer_type"] = p.peer_type;
  j["neighbor_ip"] = p.neighbor_ip;
  if (!p.password.empty()) j["password"] = p.password;
  j["multihop_ttl"] = p.multihop_ttl;
  j["max_prefixes_v4"] = p.max_prefixes_v4;
  j["max_prefixes_v6"] = p.max_prefixes_v6;
  j["description"] = p.description;
  // This key is written even for an empty list, unlike password and auth_prefixes, which drop out.
  j["capabilities"] = base::list_or_null(p.capabilities);
  j["is_enabled"] = p.is_enabled;
  if (!p.auth_prefixes.empty()) j["auth_prefixes"] = p.auth_prefixes;
}

// Mirrors the keys to_json writes: a new member needs a line in both, or it is lost on the way.
base::Result<void> decode_json(const base::Json& j, CustomerPeer& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("peer_asn", out.peer_asn)
      .field("peer_type", out.peer_type)
      .field("neighbor_ip", out.neighbor_ip)
      .field("password", out.password)
      .field("multihop_ttl", out.multihop_ttl)
      .field("max_prefixes_v4", out.max_prefixes_v4)
      .field("max_prefixes_v6", out.max_prefixes_v6)
      .field("description", out.description)
      .field("capabilities", out.capabilities)
      .field("is_enabled", out.is_enabled)
      .field("auth_prefixes", out.auth_prefixes)
      .finish();
}

}  // namespace cvbgp::edge
