// The RIB's storage: per family one Loc-RIB, per peer and family an
// Adj-RIB-In and an Adj-RIB-Out. Unicast tables are flat hash maps keyed by
// the 18-byte PrefixKey; FlowSpec tables are ordered maps of the NLRI.
// Attribute sets are interned: entries hold a pointer, never a copy.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "base/time.hpp"
#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"
#include "speaker/rib/internal/candidate_list.hpp"
#include "speaker/rib/internal/encoded_paths.hpp"

namespace cvbgp::speaker::rib {

// Compares the 18 bytes in three loads rather than through memcmp: tables
// compare keys on every lookup.
struct PrefixKeyEqual {
  bool operator()(const PrefixKey& a, const PrefixKey& b) const noexcept {
    std::uint64_t x[2], y[2];
    std::memcpy(x, a.bytes.data(), 16);
    std::memcpy(y, b.bytes.data(), 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0 && a.length == b.length && a.version == b.version;
  }
};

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

template <typename K>
struct SetFor {
  using type = std::set<K>;
};
template <>
struct SetFor<PrefixKey> {
  using type = boost::unordered_flat_set<PrefixKey, std::hash<PrefixKey>, PrefixKeyEqual>;
};

// Destinations whose export to a peer waits for its send queue to drain.
template <typename K>
struct PendingSet {
  typename SetFor<K>::type keys;
};

// What import policy made of a received path.
enum class Import : std::uint8_t { as_received, modified, rejected };

// One path of the Adj-RIB-In: the set as received and, in seconds since the
// RIB started, when. The accepted set is usually the received one; the few
// that import policy changed live beside the table.
struct InEntry {
  AttributeRef received;
  std::uint32_t learned = 0;
  Import import = Import::rejected;
};

template <typename K>
struct PeerTable {
  KeyMap<K, InEntry> in;
  KeyMap<K, AttributeRef> modified;  // accepted sets of the entries import policy changed
  KeyMap<K, EncodedRef> out;         // what was sent
  std::uint64_t accepted = 0;

  // The set in the Loc-RIB for `entry` of `key`; null when rejected.
  const Attributes* accepted_of(const K& key, const InEntry& entry) const {
    switch (entry.import) {
      case Import::as_received: return entry.received.get();
      case Import::modified: return modified.find(key)->second.get();
      case Import::rejected: return nullptr;
    }
    return nullptr;
  }
  // Replaces the accepted set of `entry` (null: rejected), keeping the count.
  void set_accepted(const K& key, InEntry& entry, AttributeRef accepted) {
    if (entry.import != Import::rejected) --this->accepted;
    if (entry.import == Import::modified && accepted != entry.received && accepted) {
      modified.find(key)->second = std::move(accepted);
      ++this->accepted;
      return;
    }
    if (entry.import == Import::modified) modified.erase(key);
    if (!accepted) {
      entry.import = Import::rejected;
      return;
    }
    ++this->accepted;
    if (accepted == entry.received) {
      entry.import = Import::as_received;
    } else {
      entry.import = Import::modified;
      modified.insert_or_assign(key, std::move(accepted));
    }
  }
  // Drops `entry` of `key` and what it accepted.
  void erase(typename KeyMap<K, InEntry>::iterator it) {
    if (it->second.import != Import::rejected) --accepted;
    if (it->second.import == Import::modified) modified.erase(it->first);
    in.erase(it);
  }
};

template <typename K>
struct LocTable {
  KeyMap<K, CandidateList> destinations;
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
