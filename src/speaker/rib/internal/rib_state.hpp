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

// Peers that are sent the same for the same path: the same rewriting and
// the same encoding.
struct ExportClass {
  ExportTarget target;
  EncodeOptions encode;
  friend bool operator==(const ExportClass&, const ExportClass&) = default;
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
  // Exports held back while the session's queue is full; End-of-RIB goes
  // once the first table is out.
  PerFamily<PendingSet> pending;
  bool end_of_rib_due = false;

  PerFamily<PeerTable> tables;
  std::uint32_t export_class = 0;  // set when the session comes up

  bool congested() const { return backlog && *backlog > kSendHighWater; }
  bool has_pending() const {
    for (const auto& p : pending.prefixes)
      if (!p.keys.empty()) return true;
    for (const auto& p : pending.flows)
      if (!p.keys.empty()) return true;
    return false;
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
  std::vector<ExportClass> export_classes;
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
  template <typename K>
  void announce(RibPeer& peer, std::size_t slot, const K& key, const AttributeRef& received, bool looped,
                bool trivial, std::uint32_t now);
  template <typename K>
  void withdraw(RibPeer& peer, std::size_t slot, const K& key);
  AttributeRef import(const RibPeer& peer, std::size_t slot, const Nlri& nlri, const AttributeRef& received,
                      bool looped, bool trivial);
  bool looped(const RibPeer& peer, const Attributes& attributes) const;
  void session_down(RibPeer& peer);
  void soft_reset_in(RibPeer& peer);

  // The Loc-RIB: replaces the candidate of `source` (`old` for a local path)
  // with `now` (null: removes it) and notes a changed best path.
  template <typename K>
  void set_candidate(std::size_t slot, const K& key, SourceId source, const Attributes* old, const Attributes* now);
  bool better(const Candidate& a, const Candidate& b) const;

  // Export.
  void flush();
  void initial_table(RibPeer& peer);
  // Exports held-back destinations in slices while the queue has room.
  void drain(RibPeer& peer);
  void soft_reset_out(RibPeer& peer);
  void refresh(RibPeer& peer, std::size_t slot);
  template <typename K, typename Keys>
  void export_keys(RibPeer& peer, std::size_t slot, const Keys& keys, UpdateBuilder& builder);
  // The last export of a run of destinations, for the next one with the same best path.
  struct ExportMemo {
    bool trivial = true;  // no export policy
    const Attributes* attributes = nullptr;
    SourceId source = kLocalSource;
    EncodedRef out;
  };
  template <typename K>
  EncodedRef desired(RibPeer& peer, std::size_t slot, const K& key, ExportMemo& memo);
  EncodedRef export_of(RibPeer& peer, std::size_t slot, const Nlri* nlri, const Candidate& best);
  // Rewritten (and with an export policy, judged) attributes in wire form.
  EncodedRef encode_export(RibPeer& peer, std::size_t slot, const Attributes& attributes);
  std::uint32_t export_class_of(const RibPeer& peer);
  void send(RibPeer& peer, UpdateBuilder& builder);
};

}  // namespace cvbgp::speaker::rib
