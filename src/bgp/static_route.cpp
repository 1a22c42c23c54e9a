#include "bgp/static_route.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const StaticRoute& r) {
  j = base::Json::object();
  j["id"] = r.id;
  j["prefix"] = r.prefix;
  j["prefix_type"] = r.prefix_type;
  j["description"] = r.description;
  j["edge_ids"] = base::list_or_null(r.edge_ids);
  j["communities"] = base::list_or_null(r.communities);
  j["local_pref"] = r.local_pref;
  j["is_active"] = r.is_active;
}

base::Result<void> decode_json(const base::Json& j, StaticRoute& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("prefix", out.prefix)
      .field("prefix_type", out.prefix_type)
      .field("description", out.description)
      .field("edge_ids", out.edge_ids)
      .field("communities", out.communities)
      .field("local_pref", out.local_pref)
      .field("is_active", out.is_active)
      .finish();
}

}  // namespace cvbgp::bgp
