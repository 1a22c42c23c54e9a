/*
 * Converts a prefix entry to and from JSON under the same keys. The writer leaves out optional
 * fields that aren't set and an empty community list, and writes the remaining fields whatever
 * their value.
 */
#include "bgp/prefix.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const Prefix& p) {
  j = base::Json::object();
  j["id"] = p.id;
  j["peer_id"] = p.peer_id;
  if (p.customer_id) j["customer_id"] = *p.customer_id;
  j["prefix"] = p.prefix;
  j["prefix_type"] = p.prefix_type;
  j["origin"] = p.origin;
  if (p.max_length) j["max_length"] = *p.max_length;
  j["is_authorized"] = p.is_authorized;
  j["is_active"] = p.is_active;
  if (!p.community.empty()) j["community"] = p.community;
  // Tests presence, not value: a local preference of 0 is written as 0, and only an unset one is
  // left out.
  if (p.local_pref) j["local_pref"] = *p.local_pref;
  // Not optional, so 0 is written and means no prepending.
  j["as_path_prepend"] = p.as_path_prepend;
  if (p.last_seen) j["last_seen"] = base::time_json(*p.last_seen);
}

base::Result<void> decode_json(const base::Json& j, Prefix& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("peer_id", out.peer_id)
      .field("customer_id", out.customer_id)
      .field("prefix", out.prefix)
      .field("prefix_type", out.prefix_type)
      .field("origin", out.origin)
      .field("max_length", out.max_length)
      .field("is_authorized", out.is_authorized)
      .field("is_active", out.is_active)
      .field("community", out.community)
      .field("local_pref", out.local_pref)
      .field("as_path_prepend", out.as_path_prepend)
      .field("last_seen", out.last_seen)
      .finish();
}

}  // namespace cvbgp::bgp
