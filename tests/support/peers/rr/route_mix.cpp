/*
 * Builds the tables of routes that the benchmark announces, as groups of prefixes sharing one
 * attribute set. One builder draws prefixes and attributes from a seeded generator and redraws
 * duplicates; the other computes both from a running number. The random builder passes a single
 * generator through its helpers, so the order of draws is part of the result: one draw added,
 * removed or moved changes what follows it.
 */
#include "support/peers/rr/route_mix.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace cvbgp::test::rr {
namespace {

using speaker::Attributes;
using speaker::PrefixKey;

// splitmix64: tiny, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state moves by a fixed odd step, so it runs through all 2^64 values before repeating;
    // the mixing below touches only the copy in z.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // below(100) gives 0 to 99, so chance(75) holds for the 75 values from 0 to 74.
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

struct Weighted {
  std::uint8_t value;
  unsigned weight;
};

// Draws a number below the sum of the weights and walks the rows, taking each weight off until the
// number falls inside one. With kV4Lengths, which adds up to 1000, a draw of 650 passes the 600 of
// /24, leaves 50 and lands in the 90 of /23.
template <std::size_t N>
std::uint8_t pick(Random& random, const std::array<Weighted, N>& table) {
  unsigned total = 0;
  for (const auto& w : table) total += w.weight;
  auto at = random.below(total);
  for (const auto& w : table) {
    if (at < w.weight) return w.value;
    at -= w.weight;
  }
  return table.back().value;
}

// Shares of prefix lengths in a current full table, in per mille.
constexpr std::array<Weighted, 12> kV4Lengths{{{24, 600}, {23, 90}, {22, 100}, {21, 50}, {20, 45}, {19, 35},
                                               {18, 20}, {17, 12}, {16, 25}, {15, 5}, {14, 5}, {13, 13}}};
constexpr std::array<Weighted, 11> kV6Lengths{{{48, 520}, {32, 110}, {44, 90}, {40, 70}, {36, 40}, {46, 40},
                                               {47, 30}, {29, 30}, {42, 25}, {33, 25}, {34, 20}}};
// AS path lengths 1 to 8, mostly 3 to 5 hops.
constexpr std::array<Weighted, 8> kPathLengths{{{1, 4}, {2, 14}, {3, 26}, {4, 24}, {5, 16}, {6, 9}, {7, 5}, {8, 2}}};

// Transit networks a feed is learned through (the first AS of the path).
constexpr std::array<std::uint32_t, 16> kUpstreams{174,  1299, 2914, 3257, 3356, 3491, 6453, 6461,
                                                   6762, 6830, 6939, 7018, 9002, 12956, 5511, 1273};

std::uint32_t some_asn(Random& random) {
  // Three in four 2-octet, the rest 4-octet as allocated by the registries.
  if (random.chance(75)) return 1 + random.below(64495);
  // The bases lie 65536 apart and the offset stays under 65000, so the four ranges never overlap:
  // the first ends at 196071.
  static constexpr std::array<std::uint32_t, 4> kBases{131072, 196608, 262144, 327680};
  return kBases[random.below(kBases.size())] + random.below(65000);
}

// IPv6 paths carry their next hop in MP_REACH_NLRI.
void set_mix_next_hop(Attributes& a, const base::IpAddress& next_hop, bool v6) {
  if (v6) {
    a.mp_next_hop = next_hop;
  } else {
    a.next_hop = next_hop;
  }
}

// The path starts with the upstream AS, which is also the high half of the communities and the
// first field of the large ones. No upstream is AS 65000, so no path made here holds kMarker
// before the policy change.
Attributes make_attributes(Random& random, const base::IpAddress& next_hop, bool v6) {
  Attributes a;
  a.origin = random.chance(88) ? speaker::Origin::igp : speaker::Origin::incomplete;
  auto upstream = kUpstreams[random.below(kUpstreams.size())];
  speaker::AsSegment sequence;
  sequence.asns.push_back(upstream);
  // Counts the upstream too: 1 leaves that AS alone in the path, and the self-prepend can take 8
  // to 9.
  auto hops = pick(random, kPathLengths);
  while (sequence.asns.size() < hops) sequence.asns.push_back(some_asn(random));
  // Some origins prepend themselves.
  if (hops > 2 && random.chance(10)) sequence.asns.push_back(sequence.asns.back());
  a.as_path = speaker::AsPath{{std::move(sequence)}};
  set_mix_next_hop(a, next_hop, v6);
  a.local_pref = 100;
  if (random.chance(30)) a.med = random.below(2000);
  // Upstream tags: where and how the path was learned.
  auto tags = random.below(7);
  for (unsigned i = 0; i < tags; ++i) {
    auto high = static_cast<std::uint16_t>(upstream <= 65535 ? upstream : 65000);
    a.communities.push_back(speaker::make_community(high, static_cast<std::uint16_t>(random.below(4000))));
  }
  if (random.chance(45)) {
    auto large = 1 + random.below(3);
    for (unsigned i = 0; i < large; ++i)
      a.large_communities.push_back({upstream, 1 + random.below(10), random.below(100000)});
  }
  // Sorting brings equal values together, as std::unique drops only neighbours; the list can end
  // up shorter than the number drawn.
  std::sort(a.communities.begin(), a.communities.end());
  a.communities.erase(std::unique(a.communities.begin(), a.communities.end()), a.communities.end());
  std::sort(a.large_communities.begin(), a.large_communities.end());
  a.large_communities.erase(std::unique(a.large_communities.begin(), a.large_communities.end()),
                            a.large_communities.end());
  return a;
}

PrefixKey make_prefix(Random& random, bool v6) {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t length = 0;
  if (v6) {
    length = pick(random, kV6Lengths);
    auto high = random.next(), low = random.next();
    // Keeps the low 61 bits and fixes the top three to 001, so the first octet runs from 0x20 to
    // 0x3f.
    high = (high & 0x1fffffffffffffffULL) | 0x2000000000000000ULL;  // 2000::/3
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  } else {
    length = pick(random, kV4Lengths);
    std::uint8_t first = 0;
    // Gives 1 to 223, below multicast, and draws again for 10 (private) and 127 (loopback).
    do first = static_cast<std::uint8_t>(1 + random.below(223));
    while (first == 10 || first == 127);
    auto rest = random.next();
    bytes[0] = first;
    for (int i = 1; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(rest >> (8 * i));
  }
  return PrefixKey::from_wire(v6, length, bytes.data());
}

// The /24 (IPv6: /48) number `n` from 1.0.0.0/24 (2400::/48) on.
PrefixKey dense_prefix(std::size_t n, bool v6) {
  std::array<std::uint8_t, 16> bytes{};
  if (v6) {
    // n = 1 gives 0x240000000001, which is 2400:0:1::/48.
    auto value = (std::uint64_t{0x2400} << 32) + n;  // the first 48 bits
    for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (40 - 8 * i));
    return PrefixKey::from_wire(true, 48, bytes.data());
  }
  auto value = (std::uint32_t{1} << 16) + static_cast<std::uint32_t>(n);  // the first 24 bits
  for (int i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (16 - 8 * i));
  return PrefixKey::from_wire(false, 24, bytes.data());
}

}  // namespace

std::string mix_name(MixKind kind) { return kind == MixKind::dense ? "dense" : "bench"; }

base::Result<MixKind> parse_mix(const std::string& name) {
  if (name == "bench") return MixKind::bench;
  if (name == "dense") return MixKind::dense;
  return base::fail("unknown route mix {:?} (bench, dense)", name);
}

base::IpAddress mix_next_hop(MixKind kind, bool v6) {
  const char* text = !v6 ? "192.0.2.2" : kind == MixKind::dense ? "2001:db8::2" : "2001:db8:ffff::2";
  return *base::IpAddress::parse(text);
}

RouteMix make_mix(MixKind kind, std::size_t paths, bool v6) {
  auto hop = mix_next_hop(kind, v6);
  return kind == MixKind::dense ? make_dense_route_mix(paths, v6, hop) : make_route_mix(paths, v6, hop);
}

RouteMix make_dense_route_mix(std::size_t paths, bool v6, const base::IpAddress& next_hop) {
  RouteMix mix;
  mix.v6 = v6;
  // Rounds up: 10 paths make 3 groups, and the std::min below ends the last one after prefixes 8
  // and 9.
  const std::size_t updates = (paths + kDensePrefixesPerUpdate - 1) / kDensePrefixesPerUpdate;
  mix.groups.reserve(updates);
  for (std::size_t n = 0; n < updates; ++n) {
    PathGroup group;
    auto& a = group.attributes;
    a.origin = speaker::Origin::igp;
    speaker::AsSegment sequence;
    // The last AS repeats after 1000 groups, so group 1000 has the same attributes as group 0.
    sequence.asns = {64601, 64602, 64603, static_cast<std::uint32_t>(64512 + n % 1000)};
    a.as_path = speaker::AsPath{{std::move(sequence)}};
    set_mix_next_hop(a, next_hop, v6);
    a.local_pref = 100;
    a.communities = {speaker::make_community(65000, 100), speaker::make_community(65000, 101)};
    a.large_communities = {{65000, 1, 0}};
    for (std::size_t i = n * kDensePrefixesPerUpdate; i < std::min(paths, (n + 1) * kDensePrefixesPerUpdate); ++i)
      group.prefixes.push_back(dense_prefix(i, v6));
    mix.groups.push_back(std::move(group));
  }
  return mix;
}

std::size_t RouteMix::path_count() const {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.prefixes.size();
  return n;
}

RouteMix make_route_mix(std::size_t paths, bool v6, const base::IpAddress& next_hop, std::uint64_t seed) {
  // IPv4 gets even generator seeds and IPv6 odd ones, so the two families draw differently from
  // one seed: seed 1 becomes 2 or 3.
  Random random(seed * 2 + (v6 ? 1 : 0));
  RouteMix mix;
  mix.v6 = v6;
  mix.groups.reserve(paths / 3 + 1);
  std::unordered_set<PrefixKey> seen;
  seen.reserve(paths);
  std::size_t made = 0;
  while (made < paths) {
    PathGroup group;
    group.attributes = make_attributes(random, next_hop, v6);
    // One to five, cut to what is left so that the total is exactly `paths`.
    auto size = std::min<std::size_t>(1 + random.below(5), paths - made);
    while (group.prefixes.size() < size) {
      auto key = make_prefix(random, v6);
      // A prefix that an earlier draw already gave is dropped and another drawn, so no prefix
      // appears in two groups.
      if (seen.insert(key).second) group.prefixes.push_back(key);
    }
    made += size;
    mix.groups.push_back(std::move(group));
  }
  return mix;
}

}  // namespace cvbgp::test::rr
