// The RIB's storage: per family one Loc-RIB, per peer and family an
// Adj-RIB-In and an Adj-RIB-Out. Unicast tables are flat hash maps keyed by
// the 18-byte PrefixKey; FlowSpec tables are ordered maps of the NLRI.
// Attribute sets are interned: entries hold a pointer, never a copy.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "base/time.hpp"
#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker::rib {

template <typename K, typename V>
struct MapFor {
  using type = std::map<K, V>;
};
template <typename V>
struct MapFor<PrefixKey, V> {
  using type = boost::unordered_flat_map<PrefixKey, V, std::hash<PrefixKey>>;
};
template <typename K, typename V>
using KeyMap = typename MapFor<K, V>::type;

template <typename K>
struct SetFor {
  using type = std::set<K>;
};
template <>
struct SetFor<PrefixKey> {
  using type = boost::unordered_flat_set<PrefixKey, std::hash<PrefixKey>>;
};

// Destinations whose export to a peer waits for its send queue to drain.
template <typename K>
struct PendingSet {
  typename SetFor<K>::type keys;
};

// Index of a source: 0 is this speaker, peers count up from 1 and are never reused.
using SourceId = std::uint32_t;
inline constexpr SourceId kLocalSource = 0;

// One path of the Adj-RIB-In: as received, and after import policy (null
// when rejected). `accepted` is usually the same set as `received`.
struct InEntry {
  AttributeRef received;
  AttributeRef accepted;
  base::Time learned;
};

// One candidate of a Loc-RIB destination. The attributes are owned by the
// Adj-RIB-In entry (or the local path) the candidate stands for.
struct Candidate {
  const Attributes* attributes = nullptr;
  SourceId source = kLocalSource;
};

// The candidates of one destination, the best first.
using Candidates = boost::container::small_vector<Candidate, 1>;

template <typename K>
struct PeerTable {
  KeyMap<K, InEntry> in;
  KeyMap<K, AttributeRef> out;  // what was sent
  std::uint64_t accepted = 0;
};

template <typename K>
struct LocTable {
  KeyMap<K, Candidates> destinations;
  std::vector<K> dirty;  // destinations whose best path changed since the last flush
};

// The families the RIB carries, each at a fixed slot.
inline constexpr std::array<Family, 5> kFamilies{kIpv4Unicast, kIpv6Unicast, kIpv4Multicast, kIpv4FlowSpec,
                                                 kIpv6FlowSpec};
inline constexpr std::size_t kFamilyCount = kFamilies.size();

inline std::size_t family_slot(Family f) {
  for (std::size_t i = 0; i < kFamilyCount; ++i)
    if (kFamilies[i] == f) return i;
  return kFamilyCount;
}

// A table of every family: prefix tables for unicast and multicast, flow
// tables for FlowSpec, so that code is written once over the key type.
template <template <typename> class T>
struct PerFamily {
  std::array<T<PrefixKey>, kFamilyCount> prefixes;
  std::array<T<FlowSpecNlri>, kFamilyCount> flows;

  template <typename K>
  T<K>& at(std::size_t slot) {
    if constexpr (std::is_same_v<K, PrefixKey>)
      return prefixes[slot];
    else
      return flows[slot];
  }
};

// Calls `fn(slot, table)` with the table of the right key type for each family.
template <template <typename> class T, typename F>
void for_each_family(PerFamily<T>& tables, F&& fn) {
  for (std::size_t i = 0; i < kFamilyCount; ++i) {
    if (is_flowspec(kFamilies[i]))
      fn(i, tables.flows[i]);
    else
      fn(i, tables.prefixes[i]);
  }
}

}  // namespace cvbgp::speaker::rib
