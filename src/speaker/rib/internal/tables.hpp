// The RIB's storage. Per family one destination table holds the paths of
// every source (the Adj-RIBs-In and the Loc-RIB in one: a destination's
// candidate list is what each peer sent, filtered ones included). Peers
// that are sent the same share an export class, and each class keeps one
// Adj-RIB-Out column beside the destination table. Attribute sets are
// interned: entries hold a pointer, never a copy.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"
#include "speaker/rib/internal/destination_table.hpp"
#include "speaker/rib/internal/encoded_paths.hpp"

namespace cvbgp::speaker::rib {

template <typename K, typename V>
struct MapFor {
  using type = std::map<K, V>;
};
template <typename V>
struct MapFor<PrefixKey, V> {
  using type = boost::unordered_flat_map<PrefixKey, V, std::hash<PrefixKey>, PrefixKeyEqual>;
};
template <typename K, typename V>
using KeyMap = typename MapFor<K, V>::type;

// Destinations whose export to one peer waits for its send queue to drain,
// each with what the peer holds for it now (empty: nothing).
template <typename K>
struct PendingSet {
  KeyMap<K, EncodedRef> keys;
};

// The accepted sets of one peer's paths that import policy changed.
template <typename K>
struct ModifiedSets {
  KeyMap<K, AttributeRef> sets;
};

template <typename K>
struct LocTable {
  using Key = K;
  DestinationTable<K> destinations;
  std::vector<DestIndex> dirty;  // best path changed since the last flush
};

// What the members of an export class were sent for one destination: the
// encoded path and the source of the best path it came from (a member
// never gets back its own path).
struct OutEntry {
  EncodedRef ref;
  SourceId source = kLocalSource;
};
using OutColumn = Chunked<OutEntry>;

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
  template <typename K>
  const T<K>& at(std::size_t slot) const {
    return const_cast<PerFamily*>(this)->template at<K>(slot);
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
