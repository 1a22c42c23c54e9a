#include "bgp/received_routes.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const ReceivedRoute& r) {
  j = base::Json::object();
  j["prefix"] = r.prefix;
  j["filtered"] = r.filtered;
  j["next_hop"] = r.next_hop;
  j["as_path"] = base::list_or_null(r.as_path);
  j["origin_asn"] = r.origin_asn;
  j["communities"] = base::list_or_null(r.communities);
  j["best"] = r.best;
}

base::Result<void> decode_json(const base::Json& j, ReceivedRoute& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("filtered", out.filtered)
      .field("next_hop", out.next_hop)
      .field("as_path", out.as_path)
      .field("origin_asn", out.origin_asn)
      .field("communities", out.communities)
      .field("best", out.best)
      .finish();
}

}  // namespace cvbgp::bgp
