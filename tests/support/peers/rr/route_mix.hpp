// A deterministic full table for the route-reflector benchmark: N distinct
// prefixes of one family in groups of one to five (about three on average)
// that share one attribute set, with AS paths, communities, large
// communities and MEDs drawn like a real Internet feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ip.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::test::rr {

struct PathGroup {
  speaker::Attributes attributes;
  std::vector<speaker::PrefixKey> prefixes;
};

struct RouteMix {
  bool v6 = false;
  std::vector<PathGroup> groups;
  std::size_t path_count() const;
};

// `next_hop`: the source's own address for IPv4, any global IPv6 address for
// IPv6. The same `seed` gives the same table.
RouteMix make_route_mix(std::size_t paths, bool v6, const base::IpAddress& next_hop, std::uint64_t seed = 1);

}  // namespace cvbgp::test::rr
