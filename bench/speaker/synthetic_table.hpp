// A synthetic full table for the speaker's benchmarks: IPv4 /24s and
// attribute sets as a transit feed has them (varied AS paths, communities
// and large communities), set `n` the same on every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "speaker/codec/attributes.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker::bench {

// Set `set` as heard from neighbour AS `neighbour_as` with next hop `next_hop`.
inline Attributes attributes_for(std::size_t set, std::uint32_t neighbour_as, base::IpAddress next_hop) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence,
                       {neighbour_as, 3356, static_cast<std::uint32_t>(1000 + set % 5000),
                        static_cast<std::uint32_t>(64512 + set % 1000), static_cast<std::uint32_t>(200000 + set)}}}};
  a.next_hop = next_hop;
  a.med = static_cast<std::uint32_t>(set % 7);
  a.local_pref = 100;
  a.communities = {make_community(static_cast<std::uint16_t>(neighbour_as), static_cast<std::uint16_t>(set % 300)),
                   make_community(3356, 2)};
  a.large_communities = {{65550, 0, static_cast<std::uint32_t>(set % 10)}};
  return a;
}

// The n-th /24 from 1.0.0.0/24 up.
inline PrefixKey nth_prefix(std::size_t n) {
  PrefixKey k;
  k.length = 24;
  k.bytes[0] = static_cast<std::uint8_t>(1 + n / 65536);
  k.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  k.bytes[2] = static_cast<std::uint8_t>(n);
  return k;
}

}  // namespace cvbgp::speaker::bench
