// Deterministic full tables for the route-reflector benchmark, N distinct
// prefixes of one family:
//   bench: groups of one to five prefixes (about three on average) that
//          share one attribute set, with prefix lengths, AS paths,
//          communities, large communities and MEDs drawn like a real
//          Internet feed;
//   dense: /24s (IPv6: /48s) in address order from 1.0.0.0/24 (2400::/48),
//          four to an UPDATE, every UPDATE with the same attributes but the
//          last AS of its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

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

enum class MixKind { bench, dense };
std::string mix_name(MixKind kind);
base::Result<MixKind> parse_mix(const std::string& name);

// `next_hop`: the source's own address for IPv4, any global IPv6 address for
// IPv6. The same `seed` gives the same table.
RouteMix make_route_mix(std::size_t paths, bool v6, const base::IpAddress& next_hop, std::uint64_t seed = 1);

// UPDATE n (from 0) carries ORIGIN IGP, AS_PATH 64601 64602 64603
// (64512 + n mod 1000), the next hop, LOCAL_PREF 100, COMMUNITIES
// 65000:100 65000:101 and LARGE_COMMUNITY 65000:1:0.
RouteMix make_dense_route_mix(std::size_t paths, bool v6, const base::IpAddress& next_hop);
inline constexpr std::size_t kDensePrefixesPerUpdate = 4;

// The next hop the mix's UPDATEs carry: nothing connects to it. Not a
// loopback address: FRR refuses those as martian next hops.
base::IpAddress mix_next_hop(MixKind kind, bool v6);
RouteMix make_mix(MixKind kind, std::size_t paths, bool v6);

}  // namespace cvbgp::test::rr
