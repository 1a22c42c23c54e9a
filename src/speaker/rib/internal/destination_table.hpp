// The destinations of one family, each with the paths of every source, at a
// stable index: records sit in fixed chunks, so that they never move, and
// the per-class Adj-RIB-Out columns and the dirty list refer to them by
// index. A hash set of indices finds a record by its key; for unicast it
// costs four bytes a slot, as the key lives only in the record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"
#include "speaker/rib/internal/candidate_list.hpp"

namespace cvbgp::speaker::rib {

using DestIndex = std::uint32_t;
inline constexpr DestIndex kNoDest = UINT32_MAX;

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

template <typename K>
struct DestinationRecord {
  K key{};
  bool live = false;
  bool dirty = false;  // on its table's dirty list
  CandidateList candidates;
};

// Storage that hands out indices and never moves what it holds.
template <typename T>
class Chunked {
 public:
  static constexpr std::uint32_t kChunk = 4096;

  T* find(std::uint32_t i) {
    std::size_t c = i / kChunk;
    return c < chunks_.size() && chunks_[c] ? &chunks_[c][i % kChunk] : nullptr;
  }
  const T* find(std::uint32_t i) const { return const_cast<Chunked*>(this)->find(i); }
  T& at(std::uint32_t i) {
    std::size_t c = i / kChunk;
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<T[]>(kChunk);
    return chunks_[c][i % kChunk];
  }
  void clear() { chunks_.clear(); }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
};

template <typename K>
class DestinationTable;

namespace internal {

// Finds a record's index by its key.
template <typename K>
class KeyIndex {
 public:
  explicit KeyIndex(const DestinationTable<K>&) {}
  DestIndex find(const K& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? kNoDest : it->second;
  }
  void insert(const K& key, DestIndex i) { map_.emplace(key, i); }
  void erase(const K& key, DestIndex) { map_.erase(key); }

 private:
  std::map<K, DestIndex> map_;
};

template <>
class KeyIndex<PrefixKey> {
 public:
  explicit KeyIndex(const DestinationTable<PrefixKey>& table) : set_(0, Hash{&table}, Equal{&table}) {}
  inline DestIndex find(const PrefixKey& key) const;
  void insert(const PrefixKey&, DestIndex i) { set_.insert(i); }
  void erase(const PrefixKey& key, DestIndex) {
    if (auto it = set_.find(key); it != set_.end()) set_.erase(it);
  }

 private:
  struct Hash {
    using is_transparent = void;
    const DestinationTable<PrefixKey>* table;
    inline std::size_t operator()(DestIndex i) const noexcept;
    std::size_t operator()(const PrefixKey& k) const noexcept { return std::hash<PrefixKey>{}(k); }
  };
  struct Equal {
    using is_transparent = void;
    const DestinationTable<PrefixKey>* table;
    bool operator()(DestIndex a, DestIndex b) const noexcept { return a == b; }
    inline bool operator()(DestIndex i, const PrefixKey& k) const noexcept;
    bool operator()(const PrefixKey& k, DestIndex i) const noexcept { return (*this)(i, k); }
  };
  boost::unordered_flat_set<DestIndex, Hash, Equal> set_;
};

}  // namespace internal

template <typename K>
class DestinationTable {
 public:
  using Record = DestinationRecord<K>;

  DestinationTable() : index_(*this) {}
  DestinationTable(const DestinationTable&) = delete;
  DestinationTable& operator=(const DestinationTable&) = delete;

  std::size_t size() const { return live_; }
  DestIndex find(const K& key) const { return index_.find(key); }
  Record& operator[](DestIndex i) { return *records_.find(i); }
  const Record& operator[](DestIndex i) const { return *records_.find(i); }

  // The index of `key`'s record, made when missing.
  DestIndex insert(const K& key) {
    if (DestIndex i = find(key); i != kNoDest) return i;
    DestIndex i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      i = end_++;
    }
    Record& r = records_.at(i);
    r.key = key;
    r.live = true;
    ++live_;
    index_.insert(key, i);
    return i;
  }
  // Frees a record whose list is empty; its index may be handed out again.
  void erase(DestIndex i) {
    Record& r = (*this)[i];
    index_.erase(r.key, i);
    r.live = false;
    r.key = K{};
    --live_;
    free_.push_back(i);
  }

  // Calls `fn(index, record)` for every live record, in index order.
  template <typename F>
  void for_each(F&& fn) {
    for (DestIndex i = 0; i < end_; ++i)
      if (Record& r = (*this)[i]; r.live) fn(i, r);
  }
  template <typename F>
  void for_each(F&& fn) const {
    for (DestIndex i = 0; i < end_; ++i)
      if (const Record& r = (*this)[i]; r.live) fn(i, r);
  }
  // Past the last index ever handed out.
  DestIndex index_end() const { return end_; }
  // `fn(index, record)` for the live records with an index in [from, to).
  template <typename F>
  void for_range(DestIndex from, DestIndex to, F&& fn) const {
    for (DestIndex i = from; i < std::min(to, end_); ++i)
      if (const Record& r = (*this)[i]; r.live) fn(i, r);
  }

 private:
  Chunked<Record> records_;
  std::vector<DestIndex> free_;
  DestIndex end_ = 0;  // past the last index ever handed out
  std::size_t live_ = 0;
  internal::KeyIndex<K> index_;
};

namespace internal {
inline DestIndex KeyIndex<PrefixKey>::find(const PrefixKey& key) const {
  auto it = set_.find(key);
  return it == set_.end() ? kNoDest : *it;
}
inline std::size_t KeyIndex<PrefixKey>::Hash::operator()(DestIndex i) const noexcept {
  return std::hash<PrefixKey>{}((*table)[i].key);
}
inline bool KeyIndex<PrefixKey>::Equal::operator()(DestIndex i, const PrefixKey& k) const noexcept {
  return PrefixKeyEqual{}((*table)[i].key, k);
}
}  // namespace internal

}  // namespace cvbgp::speaker::rib
