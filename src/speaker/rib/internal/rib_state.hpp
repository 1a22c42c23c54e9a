// The RIB's state behind its lock, shared by the files that apply received
// routes, export them, hold local paths and list the tables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/update_builder.hpp"
#include "speaker/rib/export_rules.hpp"
#include "speaker/rib/internal/tables.hpp"
#include "speaker/rib/rib.hpp"

namespace cvbgp::speaker::rib {

// What an export of one attribute set from one kind of source to one class
// of targets gives, so that the rewriting and encoding run once per set
// rather than once per prefix and peer.
struct ExportKey {
  const Attributes* attributes = nullptr;
  std::uint32_t router_id = 0;
  std::uint32_t cluster_id = 0;
  std::uint32_t target_class = 0;
  std::uint8_t kind = 0;  // local / ebgp / client bits
  std::uint8_t slot = 0;
  friend bool operator==(const ExportKey&, const ExportKey&) = default;
};
struct ExportKeyHash {
  std::size_t operator()(const ExportKey& k) const noexcept {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.attributes);
    h ^= (static_cast<std::uint64_t>(k.router_id) << 32 | k.cluster_id) * 0x9e3779b97f4a7c15ull;
    h ^= (static_cast<std::uint64_t>(k.target_class) << 16 | k.kind << 8 | k.slot) * 0xc2b2ae3d27d4eb4full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};
struct ExportCached {
  AttributeRef in;  // keeps `ExportKey::attributes` alive
  EncodedRef out;   // empty: not advertised
};

// Peers that are sent the same for the same path: the same rewriting, the
// same encoding and an export policy that can't tell them apart. A peer
// policy may single out has a class of its own.
struct ExportClass {
  ExportTarget target;
  EncodeOptions encode;
  SourceId owner = kLocalSource;  // the one member of a peer's own class
  ExportShape shape;              // what export policy sees of the members
  friend bool operator==(const ExportClass&, const ExportClass&) = default;
};

// An export class and its Adj-RIB-Out: one column per family, by
// destination index, valid while the class has members.
struct ExportClassState {
  ExportClass key;
  std::array<OutColumn, kFamilyCount> out;
  std::vector<SourceId> members;  // up peers in the class
};

struct RibPeer {
  SourceId id = 0;
  base::IpAddress address;
  std::uint32_t peer_as = 0;
  bool ebgp = false;
  bool rr_client = false;
  std::uint32_t cluster_id = 0;

  bool up = false;
  std::uint32_t router_id = 0;
  base::IpAddress local_address;
  std::array<bool, kFamilyCount> carries{};
  EncodeOptions encode;
  ExportTarget target;
  std::function<void(std::vector<std::uint8_t>)> send;
  std::shared_ptr<const std::atomic<std::size_t>> backlog;
  // Exports held back while the session's queue is full or its first table
  // is going out; End-of-RIB goes once the first table is out.
  PerFamily<PendingSet> pending;
  bool end_of_rib_due = false;

  // Its paths live in the destination tables; these are what they add up to.
  std::array<std::uint64_t, kFamilyCount> received{};
  std::array<std::uint64_t, kFamilyCount> accepted{};
  PerFamily<ModifiedSets> modified;
  std::uint32_t export_class = 0;  // valid while up
  bool in_class = false;
  // Export policy judges each attribute set once, not each destination.
  bool export_per_set = true;

  bool congested() const { return backlog && *backlog > kSendHighWater; }
  bool has_pending() const {
    for (const auto& p : pending.prefixes)
      if (!p.keys.empty()) return true;
    for (const auto& p : pending.flows)
      if (!p.keys.empty()) return true;
    return false;
  }
  std::uint64_t paths() const {
    std::uint64_t n = 0;
    for (auto r : received) n += r;
    return n;
  }
  // What a member of its class holds for a destination whose class entry is `e`.
  const EncodedRef& view(const OutEntry& e) const {
    static const EncodedRef none;
    return e.source == id ? none : e.ref;
  }

  ExportSource as_source() const {
    return {false, ebgp, rr_client, router_id, cluster_id};
  }
};

// The routes of a received UPDATE, its attributes already interned on the
// session's thread so that the RIB's strand copies no attribute set.
struct ReceivedRoutes {
  std::vector<PrefixKey> withdrawn;
  std::vector<PrefixKey> nlri;
  std::optional<Reach> mp_reach;
  std::optional<Reach> mp_unreach;
  bool treat_as_withdraw = false;
  AttributeRef attributes;  // null when nothing is announced

  bool announces() const { return !nlri.empty() || (mp_reach && !mp_reach->empty()); }
};

// A locally originated path: keyed by family, NLRI and next hop.
struct LocalPath {
  AttributeRef attributes;
  base::Time learned;
};
using LocalKey = std::tuple<std::size_t, Nlri, std::optional<base::IpAddress>>;

struct Rib::State {
  RibConfig config;
  const RoutePolicy* policy = nullptr;
  Diagnostics* diagnostics = nullptr;

  AttributeTable attributes;  // thread-safe itself
  mutable std::mutex mutex;  // guards everything below
  EncodedPaths encoded;
  std::vector<ExportClassState> export_classes;
  bool export_trivial = true;  // the export policy when classes were last made
  std::uint64_t policy_version = 0;
  boost::unordered_flat_map<ExportKey, ExportCached, ExportKeyHash> export_cache;
  std::map<base::IpAddress, SourceId> by_address;
  std::vector<std::unique_ptr<RibPeer>> peers;  // by SourceId; null slots for removed peers and 0
  std::vector<std::uint32_t> cluster_ids;       // ours: the router id and every client's cluster
  PerFamily<LocTable> loc;
  std::map<LocalKey, LocalPath> local;

  // Learned times are whole seconds since the RIB started.
  std::int64_t epoch = base::unix_seconds(base::now());
  std::uint32_t learned_now() const { return static_cast<std::uint32_t>(base::unix_seconds(base::now()) - epoch); }
  base::Time learned_time(std::uint32_t learned) const {
    return base::Time(std::chrono::seconds(epoch + learned));
  }

  RibPeer* peer(const base::IpAddress& address) const;
  RibPeer* peer(SourceId id) const { return id < peers.size() ? peers[id].get() : nullptr; }
  void rebuild_cluster_ids();

  // Ingest.
  void apply_update(RibPeer& peer, const ReceivedRoutes& update);
  // `judged`, when given, is what import made of `received` already.
  template <typename K>
  void announce(RibPeer& peer, std::size_t slot, const K& key, const AttributeRef& received, bool looped,
                bool trivial, std::uint32_t now, const AttributeRef* judged);
  template <typename K>
  void withdraw(RibPeer& peer, std::size_t slot, const K& key);
  AttributeRef import(const RibPeer& peer, std::size_t slot, const Nlri& nlri, const AttributeRef& received,
                      bool looped, bool trivial);
  bool looped(const RibPeer& peer, const Attributes& attributes) const;
  void session_down(RibPeer& peer);
  // Judges every path of `peer` again. A request in `asked_again` seen on
  // the way is taken up: the walk then goes on until every path has been
  // judged once after it.
  void soft_reset_in(RibPeer& peer, std::atomic<bool>* asked_again = nullptr);
  // What import made of each received set in one pass (null: rejected).
  using JudgedSets = boost::unordered_flat_map<const Attributes*, AttributeRef>;
  // One step of the walk; `judged` null when each path is judged on its own.
  template <typename K>
  void soft_reset_in_range(RibPeer& peer, std::size_t slot, LocTable<K>& table, DestIndex from, DestIndex to,
                           bool trivial, JudgedSets* judged);
  // Sets the import outcome of the path at `pos`: `accepted` null for rejected.
  template <typename K>
  void set_accepted(RibPeer& peer, std::size_t slot, const K& key, CandidateList& list, std::uint32_t pos,
                    AttributeRef accepted);

  // The Loc-RIB.
  // The set a candidate stands for in best-path selection; null when filtered.
  template <typename K>
  const Attributes* accepted_of(std::size_t slot, const K& key, const Candidate& c) const;
  // The best path of a destination: its first candidate when eligible.
  struct Best {
    const Attributes* attributes = nullptr;
    SourceId source = kLocalSource;
    friend bool operator==(const Best&, const Best&) = default;
  };
  template <typename K>
  Best best_of(std::size_t slot, const DestinationRecord<K>& record) const;
  // Runs `change(candidates)` on a destination, then puts the best eligible
  // candidate first and marks the destination when its best path changed or
  // it has no paths left.
  template <typename K, typename F>
  void change_paths(std::size_t slot, DestIndex index, F&& change);
  template <typename K>
  void reselect(std::size_t slot, DestIndex index, const Best& before);
  // Calls `fn(slot, index, record, pos)` for every path `peer` sent.
  template <typename F>
  void for_each_path_of(const RibPeer& peer, F&& fn);
  template <typename K>
  void mark_dirty(LocTable<K>& table, DestIndex index);
  bool better(const Attributes* a, SourceId a_source, const Attributes* b, SourceId b_source) const;
  // A local path of `key`: replaces the one with `old` (null: adds) by `now` (null: removes).
  template <typename K>
  void set_local(std::size_t slot, const K& key, const Attributes* old, AttributeRef now);

  // Export.
  void flush();
  template <typename K>
  void flush_class(std::uint32_t cls, std::size_t slot, LocTable<K>& table, const std::vector<DestIndex>& dirty);
  void initial_table(RibPeer& peer);
  // Puts every destination in `peer`'s held-back sets with what it holds
  // for it now, or with nothing for a peer that holds nothing yet.
  void hold_everything(RibPeer& peer, bool holds_nothing);
  // Exports held-back destinations in slices while the queue has room.
  void drain(RibPeer& peer);
  template <typename K>
  void drain_slice(RibPeer& peer, std::size_t slot, std::vector<std::pair<K, EncodedRef>>& slice,
                   UpdateBuilder& builder);
  void soft_reset_out(RibPeer& peer);
  void refresh(RibPeer& peer, std::size_t slot);
  // The class entry of a destination for `member`'s class.
  template <typename K>
  OutEntry desired(RibPeer& member, std::size_t slot, const K& key, const DestinationRecord<K>* record);
  EncodedRef export_of(RibPeer& target, std::size_t slot, const Nlri* nlri, const Best& best);
  // Rewritten (and with an export policy, judged) attributes in wire form.
  EncodedRef encode_export(RibPeer& target, std::size_t slot, const Attributes& attributes);
  // Export classes: a member's class; joining gives it the whole table to send.
  std::uint32_t export_class_of(const RibPeer& peer);
  void join_class(RibPeer& peer);
  void leave_class(RibPeer& peer);
  void reclass_if_policy_changed();
  // The up members of class `cls` that carry `slot`.
  template <typename F>
  void for_each_member(std::uint32_t cls, std::size_t slot, F&& fn) {
    for (SourceId id : export_classes[cls].members)
      if (RibPeer* p = peer(id); p && p->carries[slot]) fn(*p);
  }
  // What `member` holds for `key` at `index` now.
  template <typename K>
  EncodedRef holding(RibPeer& member, std::size_t slot, const K& key, DestIndex index);
  void send(RibPeer& peer, UpdateBuilder& builder);
  void send(RibPeer& peer, const std::vector<std::uint8_t>& bytes);
};

template <typename K>
const Attributes* Rib::State::accepted_of(std::size_t slot, const K& key, const Candidate& c) const {
  switch (c.import) {
    case Import::as_received: return c.received;
    case Import::modified: {
      const RibPeer* p = peer(c.source);
      if (p == nullptr) return nullptr;
      const auto& sets = p->modified.template at<K>(slot).sets;
      auto it = sets.find(key);
      return it == sets.end() ? nullptr : it->second.get();
    }
    case Import::rejected: return nullptr;
  }
  return nullptr;
}

template <typename K>
Rib::State::Best Rib::State::best_of(std::size_t slot, const DestinationRecord<K>& record) const {
  if (record.candidates.empty()) return {};
  const Candidate c = record.candidates.front();
  if (!c.eligible()) return {};
  return {accepted_of(slot, record.key, c), c.source};
}

template <typename K>
void Rib::State::mark_dirty(LocTable<K>& table, DestIndex index) {
  auto& record = table.destinations[index];
  if (record.dirty) return;
  record.dirty = true;
  table.dirty.push_back(index);
}

template <typename K, typename F>
void Rib::State::change_paths(std::size_t slot, DestIndex index, F&& change) {
  auto& record = loc.at<K>(slot).destinations[index];
  const Best before = best_of(slot, record);
  // Held until the new best path is compared with it.
  AttributeRef held = AttributeRef::retain(before.attributes);
  change(record.candidates);
  reselect<K>(slot, index, before);
}

template <typename F>
void Rib::State::for_each_path_of(const RibPeer& source, F&& fn) {
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    if (source.received[slot] == 0) return;
    table.destinations.for_each([&](DestIndex index, auto& record) {
      if (const std::uint32_t pos = record.candidates.find(source.id); pos != record.candidates.size())
        fn(slot, index, record, pos);
    });
  });
}

}  // namespace cvbgp::speaker::rib
