#include "bgp/fabric_config.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const NextHopMapping& m) {
  j = base::Json::object();
  j["community"] = m.community;
  j["backbone_ip"] = m.backbone_ip;
  j["edge_name"] = m.edge_name;
}

void to_json(base::Json& j, const FabricConfig& c) {
  j = base::Json::object();
  j["fabric_id"] = c.fabric_id;
  j["accept_communities"] = base::list_or_null(c.accept_communities);
  j["is_standalone"] = c.is_standalone;
  if (!c.next_hop_map.empty()) j["next_hop_map"] = c.next_hop_map;
  if (c.wave_local_pref != 0) j["wave_local_pref"] = c.wave_local_pref;
  if (c.fallback_local_pref != 0) j["fallback_local_pref"] = c.fallback_local_pref;
}

base::Result<void> decode_json(const base::Json& j, NextHopMapping& out) {
  return base::ObjectReader(j)
      .field("community", out.community)
      .field("backbone_ip", out.backbone_ip)
      .field("edge_name", out.edge_name)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, FabricConfig& out) {
  return base::ObjectReader(j)
      .field("fabric_id", out.fabric_id)
      .field("accept_communities", out.accept_communities)
      .field("is_standalone", out.is_standalone)
      .field("next_hop_map", out.next_hop_map)
      .field("wave_local_pref", out.wave_local_pref)
      .field("fallback_local_pref", out.fallback_local_pref)
      .finish();
}

}  // namespace cvbgp::bgp
