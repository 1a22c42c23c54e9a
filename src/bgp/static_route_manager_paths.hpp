// The paths of one static route: one per target edge, next hop the edge's
// peer_ip, ORIGIN IGP, LOCAL_PREF, and the large communities.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "bgp/edge.hpp"
#include "bgp/static_route.hpp"
#include "speaker/path.hpp"

namespace cvbgp::bgp {

// Every static path carries (local ASN, 0, 200) first.
inline constexpr std::uint32_t kStaticRouteCommunity = 200;

// "a:b:c" is (a, b, c); "a:b" is (a, 0, b), with a 0 in `a` standing for the
// local ASN; other shapes give nothing. Each part reads leading digits after
// blanks; no digits, or a value beyond 32 bits, reads as 0.
std::optional<speaker::LargeCommunity> parse_large_community(std::string_view text, std::uint32_t local_asn);

// The route's family and NLRI: "invalid prefix %s: ..." when it doesn't parse.
struct StaticRouteNlri {
  speaker::Family family;
  speaker::PrefixKey prefix;
};
base::Result<StaticRouteNlri> static_route_nlri(const StaticRoute& route);

// The attributes towards one edge. The next hop is the edge's peer_ip as it
// stands (no public_ipv4 fallback); it must be an address, and an IPv4
// prefix needs an IPv4 one (an IPv6 prefix takes an IPv4 address mapped).
base::Result<speaker::Attributes> build_path_attrs(const StaticRoute& route, const Edge& edge,
                                                   speaker::Family family, std::uint32_t local_asn);

}  // namespace cvbgp::bgp
