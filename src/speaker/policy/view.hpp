// One neighbour's view of a snapshot in one direction, and a small
// per-thread cache of views: evaluations come in runs of paths of one
// neighbour, so the cache spares each path the shared snapshot's reference
// count and the neighbour conditions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "speaker/policy/evaluate.hpp"
#include "speaker/policy/snapshot.hpp"

namespace cvbgp::speaker::policy {

struct View {
  std::shared_ptr<const Snapshot> snapshot;  // owns what the stages point into
  std::optional<PreparedAssignment> neighbor_stage;
  std::optional<PreparedAssignment> global_stage;
};

View make_view(std::shared_ptr<const Snapshot> snapshot, PolicyDirection direction, const base::IpAddress* neighbor);

// The view of the engine's current snapshot. `version` changes with every
// published snapshot; `engine` tells engines apart. The reference stays
// valid until this thread's next call.
const View& cached_view(std::uint64_t engine, std::uint64_t version, PolicyDirection direction,
                        const base::IpAddress* neighbor, const std::atomic<std::shared_ptr<const Snapshot>>& current);

}  // namespace cvbgp::speaker::policy
