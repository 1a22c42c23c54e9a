#include "bgp/route.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const Route& r) {
  j = base::Json::object();
  j["prefix"] = r.prefix;
  j["next_hop"] = r.next_hop;
  j["peer_ip"] = r.peer_ip;
  j["peer_asn"] = r.peer_asn;
  j["as_path"] = base::list_or_null(r.as_path);
  j["origin"] = r.origin;
  j["local_pref"] = r.local_pref;
  j["med"] = r.med;
  j["communities"] = base::list_or_null(r.communities);
  j["age"] = r.age;
  j["best"] = r.best;
}

base::Result<void> decode_json(const base::Json& j, Route& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("next_hop", out.next_hop)
      .field("peer_ip", out.peer_ip)
      .field("peer_asn", out.peer_asn)
      .field("as_path", out.as_path)
      .field("origin", out.origin)
      .field("local_pref", out.local_pref)
      .field("med", out.med)
      .field("communities", out.communities)
      .field("age", out.age)
      .field("best", out.best)
      .finish();
}

}  // namespace cvbgp::bgp
