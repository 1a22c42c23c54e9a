#include "speaker/rib/export_rules.hpp"

#include "speaker/codec/update_builder.hpp"

namespace cvbgp::speaker {

namespace {
constexpr std::uint32_t kLocalPrefWhenUnset = 100;
}

bool may_advertise(const ExportSource& source, const ExportTarget& target) {
  if (source.local || source.ebgp || target.ebgp) return true;
  return source.rr_client || target.rr_client;
}

std::optional<base::IpAddress> family_next_hop(const Attributes& attributes, Family family) {
  if (is_flowspec(family)) return std::nullopt;
  if (family == kIpv4Unicast || family == kIpv4Multicast) {
    if (family == kIpv4Unicast && attributes.next_hop) return attributes.next_hop;
    return attributes.mp_next_hop ? attributes.mp_next_hop : attributes.next_hop;
  }
  return attributes.mp_next_hop;
}

std::optional<Attributes> export_attributes(const Attributes& in, Family family, const ExportSource& source,
                                            const ExportTarget& target) {
  if (!export_allowed(in, target.ebgp)) return std::nullopt;
  Attributes out = in;
  if (!out.origin) out.origin = Origin::igp;
  if (target.ebgp) {
    out.as_path = (in.as_path ? *in.as_path : AsPath{}).prepended(target.local_asn);
    out.local_pref.reset();
    if (!source.local && source.ebgp) out.med.reset();
    out.originator_id.reset();
    out.cluster_list.clear();
    out.mp_link_local.reset();
    if (!is_flowspec(family)) {
      bool v4_family = family.afi == Afi::ipv4;
      if (v4_family && family == kIpv4Unicast) {
        out.next_hop = target.self_v4;
        out.mp_next_hop.reset();
      } else if (v4_family) {
        out.mp_next_hop = target.self_v4;
      } else {
        out.mp_next_hop = target.self_v6;
      }
    }
    return out;
  }
  if (!out.as_path) out.as_path = AsPath{};
  if (!out.local_pref) out.local_pref = kLocalPrefWhenUnset;
  bool reflected = !source.local && !source.ebgp;
  if (reflected) {
    if (!out.originator_id) out.originator_id = base::IpAddress::v4(source.router_id);
    std::uint32_t cluster = source.rr_client ? source.cluster_id : target.cluster_id;
    out.cluster_list.insert(out.cluster_list.begin(), cluster);
  }
  return out;
}

}  // namespace cvbgp::speaker
