// The path attributes of a route, decoded: one immutable value shared by
// every path that carries it once interned (see attribute_table.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/compact_vector.hpp"
#include "base/ip.hpp"
#include "speaker/codec/as_path.hpp"
#include "speaker/codec/communities.hpp"

namespace cvbgp::speaker {

namespace attribute_code {
inline constexpr std::uint8_t kOrigin = 1;
inline constexpr std::uint8_t kAsPath = 2;
inline constexpr std::uint8_t kNextHop = 3;
inline constexpr std::uint8_t kMultiExitDisc = 4;
inline constexpr std::uint8_t kLocalPref = 5;
inline constexpr std::uint8_t kAtomicAggregate = 6;
inline constexpr std::uint8_t kAggregator = 7;
inline constexpr std::uint8_t kCommunities = 8;
inline constexpr std::uint8_t kOriginatorId = 9;
inline constexpr std::uint8_t kClusterList = 10;
inline constexpr std::uint8_t kMpReachNlri = 14;
inline constexpr std::uint8_t kMpUnreachNlri = 15;
inline constexpr std::uint8_t kExtendedCommunities = 16;
inline constexpr std::uint8_t kAs4Path = 17;
inline constexpr std::uint8_t kAs4Aggregator = 18;
inline constexpr std::uint8_t kLargeCommunity = 32;
}  // namespace attribute_code

namespace attribute_flag {
inline constexpr std::uint8_t kOptional = 0x80;
inline constexpr std::uint8_t kTransitive = 0x40;
inline constexpr std::uint8_t kPartial = 0x20;
inline constexpr std::uint8_t kExtendedLength = 0x10;
}  // namespace attribute_flag

enum class Origin : std::uint8_t { igp = 0, egp = 1, incomplete = 2 };
// "igp", "egp", "incomplete"
std::string_view origin_name(Origin origin);

struct Aggregator {
  std::uint32_t asn = 0;
  base::IpAddress address;  // IPv4

  friend auto operator<=>(const Aggregator&, const Aggregator&) = default;
};

// An optional transitive attribute this speaker does not know, passed on
// with the partial bit set; flags as received.
struct RawAttribute {
  std::uint8_t flags = 0;
  std::uint8_t code = 0;
  std::vector<std::uint8_t> value;

  friend auto operator<=>(const RawAttribute&, const RawAttribute&) = default;
};

// Fields are ordered to leave no padding (176 bytes): an interned set is
// kept for as long as paths carry it, and a full table holds about one for
// every three paths.
struct Attributes {
  std::optional<Origin> origin;
  bool atomic_aggregate = false;
  std::optional<std::uint32_t> med;
  std::optional<std::uint32_t> local_pref;
  std::optional<Aggregator> aggregator;  // AS4_AGGREGATOR already merged
  std::optional<AsPath> as_path;  // 4-octet form, AS4_PATH already merged
  std::optional<base::IpAddress> next_hop;  // NEXT_HOP (IPv4)
  // MP_REACH_NLRI next hop: global, and link-local for IPv6 when sent.
  std::optional<base::IpAddress> mp_next_hop;
  std::optional<base::IpAddress> mp_link_local;
  std::optional<base::IpAddress> originator_id;
  base::CompactVector<Community> communities;
  base::CompactVector<std::uint32_t> cluster_list;  // host order
  base::CompactVector<ExtendedCommunity> extended_communities;
  base::CompactVector<LargeCommunity> large_communities;
  base::CompactVector<RawAttribute> unknown;  // ordered by code

  // The next hop of a unicast path: for IPv6 the MP next hop, for IPv4
  // NEXT_HOP, else an IPv4 MP next hop. An IPv4 path in the NLRI field
  // beside IPv6 in MP_REACH_NLRI keeps its own NEXT_HOP.
  std::optional<base::IpAddress> next_hop_for(bool v6) const;
  bool has_community(Community community) const;
  std::size_t hash() const;
  // One line per attribute, "ORIGIN igp", "AS_PATH 64500 64501", ...
  std::vector<std::string> format() const;

  friend bool operator==(const Attributes&, const Attributes&) = default;
};

}  // namespace cvbgp::speaker

template <>
struct std::hash<cvbgp::speaker::Attributes> {
  std::size_t operator()(const cvbgp::speaker::Attributes& a) const noexcept { return a.hash(); }
};
