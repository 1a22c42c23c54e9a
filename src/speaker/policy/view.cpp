#include "speaker/policy/view.hpp"

#include <array>

namespace cvbgp::speaker::policy {

View make_view(std::shared_ptr<const Snapshot> snapshot, PolicyDirection direction, const base::IpAddress* neighbor) {
  View view;
  const bool import = direction == PolicyDirection::import_;
  const auto& per_neighbor = import ? snapshot->neighbor_import : snapshot->neighbor_export;
  const auto& global = import ? snapshot->global_import : snapshot->global_export;
  if (neighbor) {
    if (auto it = per_neighbor.find(*neighbor); it != per_neighbor.end()) view.neighbor_stage = prepare(it->second, neighbor);
  }
  if (global) view.global_stage = prepare(*global, neighbor);
  view.snapshot = std::move(snapshot);
  return view;
}

namespace {

struct Entry {
  std::uint64_t engine = 0;  // 0: empty
  std::uint64_t version = 0;
  PolicyDirection direction = PolicyDirection::import_;
  bool has_neighbor = false;
  base::IpAddress neighbor;
  View view;

  bool is(std::uint64_t e, std::uint64_t v, PolicyDirection d, const base::IpAddress* n) const {
    return engine == e && version == v && direction == d && has_neighbor == (n != nullptr) &&
           (!n || neighbor == *n);
  }
};

// A few peers at a time: export towards several clients may interleave.
struct Cache {
  std::array<Entry, 8> entries;
  std::size_t next = 0;
};

}  // namespace

const View& cached_view(std::uint64_t engine, std::uint64_t version, PolicyDirection direction,
                        const base::IpAddress* neighbor, const std::atomic<std::shared_ptr<const Snapshot>>& current) {
  thread_local Cache cache;
  for (const auto& entry : cache.entries)
    if (entry.is(engine, version, direction, neighbor)) return entry.view;
  auto& entry = cache.entries[cache.next];
  cache.next = (cache.next + 1) % cache.entries.size();
  // A snapshot newer than `version` may be read here; the entry is then
  // refreshed on the next call, as its version is behind.
  entry = Entry{engine, version, direction, neighbor != nullptr, neighbor ? *neighbor : base::IpAddress{},
                make_view(current.load(std::memory_order_acquire), direction, neighbor)};
  return entry.view;
}

}  // namespace cvbgp::speaker::policy
