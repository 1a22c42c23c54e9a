#include "speaker/rib/local_path.hpp"

#include <vector>

namespace cvbgp::speaker::rib {

namespace {

bool usable(const base::IpAddress& a) { return !a.is_unspecified(); }

base::Result<void> check_flow(const FlowSpecNlri& flow, Family family) {
  if (flow.afi != family.afi) return base::fail("flow {} is not of family {}", flow.to_string(), family_name(family));
  if (flow.components.empty()) return base::fail("flow without components");
  bool v6 = family.afi == Afi::ipv6;
  for (const auto& c : flow.components)
    if (c.is_prefix() && c.prefix.is_v6() != v6)
      return base::fail("prefix {} in a flow of family {}", c.prefix.to_string(), family_name(family));
  std::vector<std::uint8_t> scratch;
  return encode_flowspec(flow, scratch);
}

}  // namespace

base::Result<NormalizedPath> normalize_local_path(const OriginatedPath& wanted) {
  NormalizedPath out{wanted.family, wanted.nlri, std::nullopt, wanted.attributes};
  Attributes& a = out.attributes;
  Family f = wanted.family;
  if (f != kIpv4Unicast && f != kIpv6Unicast && f != kIpv4FlowSpec && f != kIpv6FlowSpec)
    return base::fail("family {} is not supported for local paths", family_name(f));
  if (is_flowspec(f)) {
    const auto* flow = std::get_if<FlowSpecNlri>(&wanted.nlri);
    if (flow == nullptr) return base::fail("NLRI of {} must be a flow", family_name(f));
    if (auto r = check_flow(*flow, f); !r) return base::fail(r.error());
    if (a.next_hop || a.mp_next_hop || a.mp_link_local) return base::fail("a FlowSpec path carries no next hop");
  } else {
    const auto* prefix = std::get_if<PrefixKey>(&wanted.nlri);
    if (prefix == nullptr) return base::fail("NLRI of {} must be a prefix", family_name(f));
    bool v6 = f.afi == Afi::ipv6;
    if (prefix->is_v6() != v6) return base::fail("prefix {} is not of family {}", prefix->to_string(), family_name(f));
    // The next hop may come in either field; it ends where the family sends it.
    std::optional<base::IpAddress> hop = a.next_hop ? a.next_hop : a.mp_next_hop;
    if (a.next_hop && a.mp_next_hop && *a.next_hop != *a.mp_next_hop)
      return base::fail("two different next hops {} and {}", a.next_hop->to_string(), a.mp_next_hop->to_string());
    if (!hop) return base::fail("path of {} needs a next hop", family_name(f));
    if (hop->is_v6() != v6 || !usable(*hop))
      return base::fail("invalid next hop {} for {}", hop->to_string(), family_name(f));
    a.next_hop.reset();
    a.mp_next_hop.reset();
    if (v6)
      a.mp_next_hop = hop;
    else
      a.next_hop = hop;
    if (a.mp_link_local && (!a.mp_link_local->is_v6() || !v6)) return base::fail("invalid link-local next hop");
    out.next_hop = hop;
  }
  if (!a.origin) a.origin = Origin::igp;
  if (!a.as_path) a.as_path = AsPath{};
  return out;
}

}  // namespace cvbgp::speaker::rib
