#include "bgp/fabric_push_plan.hpp"

#include <map>

#include "bgp/fabric_tag.hpp"

namespace cvbgp::bgp {
namespace {

struct Member {
  std::string tag;
  std::string backbone_ip;
  std::string short_name;
};

}  // namespace

std::vector<FabricPush> plan_fabric_pushes(const std::vector<Edge>& edges, std::uint32_t asn,
                                           std::uint32_t wave_local_pref, std::uint32_t fallback_local_pref) {
  std::map<std::string, std::vector<Member>> groups;
  for (const auto& e : edges)
    if (!e.fabric_id.empty()) groups[e.fabric_id].push_back({origin_tag(asn, e.short_name), e.backbone_ip, e.short_name});

  std::vector<FabricPush> pushes;
  for (const auto& e : edges) {
    if (!e.has_edge_rr()) continue;
    FabricConfig config{
        .fabric_id = e.fabric_id,
        .is_standalone = e.is_standalone(),
        .wave_local_pref = wave_local_pref,
        .fallback_local_pref = fallback_local_pref,
    };
    if (!e.is_standalone()) {
      for (const auto& m : groups[e.fabric_id]) {
        config.accept_communities.push_back(m.tag);
        if (m.short_name != e.short_name && !m.backbone_ip.empty())
          config.next_hop_map.push_back({m.tag, m.backbone_ip, m.short_name});
      }
    }
    pushes.push_back({e.short_name, e.api_url, e.api_secret, std::move(config)});
  }
  return pushes;
}

}  // namespace cvbgp::bgp
