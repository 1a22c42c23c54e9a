#include "speaker/codec/attribute_table.hpp"

#include <array>
#include <mutex>

#include <boost/unordered/unordered_flat_set.hpp>

namespace cvbgp::speaker {
namespace internal {
namespace {

using Set = InternedAttributes;

// What a lookup compares a stored set with.
struct Probe {
  std::uint32_t hash;
  const Attributes* attributes;
};

struct SetHash {
  using is_transparent = void;
  std::size_t operator()(const Set* s) const noexcept { return s->hash; }
  std::size_t operator()(const Probe& p) const noexcept { return p.hash; }
};
struct SetEqual {
  using is_transparent = void;
  bool operator()(const Set* a, const Set* b) const noexcept { return a == b; }
  bool operator()(const Set* a, const Probe& p) const noexcept {
    return a->hash == p.hash && static_cast<const Attributes&>(*a) == *p.attributes;
  }
  bool operator()(const Probe& p, const Set* a) const noexcept { return (*this)(a, p); }
};

constexpr unsigned kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;

// A set lives as long as paths carry it: spare list capacity from decoding
// would be kept for that long.
Attributes tightened(Attributes&& a) {
  if (a.as_path) {
    a.as_path->segments.shrink_to_fit();
    for (auto& segment : a.as_path->segments) segment.asns.shrink_to_fit();
  }
  a.communities.shrink_to_fit();
  a.cluster_list.shrink_to_fit();
  a.extended_communities.shrink_to_fit();
  a.large_communities.shrink_to_fit();
  a.unknown.shrink_to_fit();
  return std::move(a);
}

// Takes a ref unless the count already reached zero (its releaser is on the
// way to the shard lock).
bool retain_live(Set* s) {
  auto n = s->refs.load(std::memory_order_relaxed);
  while (n != 0)
    if (s->refs.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

}  // namespace

// Every set holds one count of its table's state, the table another, so
// that refs may outlive the table.
struct AttributeTableState {
  struct alignas(64) Shard {
    std::mutex mutex;
    boost::unordered_flat_set<Set*, SetHash, SetEqual> sets;
  };
  std::array<Shard, kShards> shards;
  std::atomic<std::size_t> holders{1};

  Shard& shard(std::uint32_t hash) { return shards[hash >> (32 - kShardBits)]; }
  void drop() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

void release(InternedAttributes* set) noexcept {
  if (set->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  AttributeTableState* table = set->table;
  {
    auto& shard = table->shard(set->hash);
    std::lock_guard lock(shard.mutex);
    // A dying set may already have been replaced by a fresh copy.
    if (auto it = shard.sets.find(Probe{set->hash, set}); it != shard.sets.end() && *it == set) shard.sets.erase(it);
  }
  delete set;
  table->drop();
}

}  // namespace internal

AttributeTable::AttributeTable() : state_(new internal::AttributeTableState) {}
AttributeTable::~AttributeTable() { state_->drop(); }

template <typename A>
AttributeRef AttributeTable::intern_as(A&& attributes) {
  // A final mix, then its top half: the set's shard comes from the top bits.
  std::uint64_t h = attributes.hash();
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  const auto hash = static_cast<std::uint32_t>(h >> 32);
  auto& shard = state_->shard(hash);
  AttributeRef ref;
  std::lock_guard lock(shard.mutex);
  if (auto it = shard.sets.find(internal::Probe{hash, &attributes}); it != shard.sets.end()) {
    if (internal::retain_live(*it)) {
      ref.set_ = *it;
      return ref;
    }
    shard.sets.erase(it);  // dying: its releaser frees it, a fresh copy takes its place
  }
  state_->holders.fetch_add(1, std::memory_order_relaxed);
  ref.set_ = new internal::InternedAttributes(internal::tightened(Attributes(std::forward<A>(attributes))), hash, state_);
  shard.sets.insert(ref.set_);
  return ref;
}

AttributeRef AttributeTable::intern(const Attributes& attributes) { return intern_as(attributes); }
AttributeRef AttributeTable::intern(Attributes&& attributes) { return intern_as(std::move(attributes)); }

std::size_t AttributeTable::size() const {
  std::size_t n = 0;
  for (auto& shard : state_->shards) {
    std::lock_guard lock(shard.mutex);
    n += shard.sets.size();
  }
  return n;
}

std::shared_ptr<const Attributes> AttributeRef::share() const {
  if (!set_) return nullptr;
  return std::shared_ptr<const Attributes>(set_, [keep = *this](const Attributes*) {});
}

}  // namespace cvbgp::speaker
