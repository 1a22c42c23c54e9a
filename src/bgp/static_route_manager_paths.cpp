#include "bgp/static_route_manager_paths.hpp"

#include <limits>
#include <string>
#include <vector>

#include "base/ip.hpp"

namespace cvbgp::bgp {
namespace {

std::uint32_t read_part(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\n' || part[i] == '\r' ||
                             part[i] == '\v' || part[i] == '\f'))
    ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<std::uint64_t>(part[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return digits == 0 ? 0 : static_cast<std::uint32_t>(value);
}

std::vector<std::string_view> split_colons(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

std::optional<speaker::LargeCommunity> parse_large_community(std::string_view text, std::uint32_t local_asn) {
  auto parts = split_colons(text);
  if (parts.size() == 3) return speaker::LargeCommunity{read_part(parts[0]), read_part(parts[1]), read_part(parts[2])};
  if (parts.size() == 2) {
    std::uint32_t global = read_part(parts[0]);
    return speaker::LargeCommunity{global == 0 ? local_asn : global, 0, read_part(parts[1])};
  }
  return std::nullopt;
}

base::Result<StaticRouteNlri> static_route_nlri(const StaticRoute& route) {
  auto prefix = base::Prefix::parse(route.prefix);
  if (!prefix) return base::fail(prefix.error().wrapf("invalid prefix {}", route.prefix));
  return StaticRouteNlri{prefix->family() == base::Family::v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast,
                         speaker::PrefixKey::from(*prefix)};
}

base::Result<speaker::Attributes> build_path_attrs(const StaticRoute& route, const Edge& edge,
                                                   speaker::Family family, std::uint32_t local_asn) {
  auto next_hop = base::IpAddress::parse(edge.peer_ip);
  if (!next_hop) return base::fail(next_hop.error().wrapf("next hop {:?} of edge {}", edge.peer_ip, edge.short_name));
  speaker::Attributes attrs;
  attrs.origin = speaker::Origin::igp;
  if (family.afi == speaker::Afi::ipv4) {
    if (!next_hop->is_v4())
      return base::fail("next hop {} of edge {}: not an IPv4 address for an IPv4 route", edge.peer_ip, edge.short_name);
    attrs.next_hop = *next_hop;
  } else {
    attrs.mp_next_hop = next_hop->is_v4() ? next_hop->to_v4_mapped() : *next_hop;
  }
  attrs.local_pref = route.local_pref == 0 ? 100 : route.local_pref;
  attrs.large_communities.push_back({local_asn, 0, kStaticRouteCommunity});
  for (const auto& text : route.communities)
    if (auto c = parse_large_community(text, local_asn)) attrs.large_communities.push_back(*c);
  return attrs;
}

}  // namespace cvbgp::bgp
