// Listings of the tables in prefix order, under the lock only in short
// stretches: the selected keys are gathered a slice of records at a time,
// ordered with no lock held, and the destinations built a batch at a time,
// so a caller that stops after a few destinations never pays for the rest.
#include <algorithm>
#include <cstring>
#include <thread>

#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {

namespace {

// Records looked at per lock hold while gathering keys.
constexpr DestIndex kGatherSlice = 32768;
// Destinations built per lock hold: the first batch small, as most callers
// take a page; later ones larger.
constexpr std::size_t kFirstBatch = 512;
constexpr std::size_t kLaterBatch = 4096;
// Destinations picked out in order before the rest is sorted whole.
constexpr std::size_t kPickedUpTo = 16384;

// Which destinations a lookup selects.
struct Selector {
  std::optional<PrefixKey> prefix;
  LookupType type = LookupType::exact;

  bool matches(const PrefixKey& key) const {
    if (!prefix) return true;
    switch (type) {
      case LookupType::exact: return key == *prefix;
      case LookupType::more_specific: return covers(*prefix, key);
      case LookupType::covering: return covers(key, *prefix);
    }
    return false;
  }
  // `outer` equal to or containing `inner`, on the bytes: this runs for
  // every record of a table.
  static bool covers(const PrefixKey& outer, const PrefixKey& inner) {
    if (outer.version != inner.version || outer.length > inner.length) return false;
    const int whole = outer.length / 8;
    if (std::memcmp(outer.bytes.data(), inner.bytes.data(), static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = outer.length % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (outer.bytes[whole] & mask) == (inner.bytes[whole] & mask);
  }
  // A flow is found by its destination prefix.
  bool matches(const FlowSpecNlri& flow) const {
    if (!prefix) return true;
    for (const auto& c : flow.components)
      if (c.type == FlowComponentType::destination_prefix) return matches(c.prefix);
    return false;
  }
};

// How keys are held while they are ordered: IPv4 prefixes packed into 8
// bytes (address, then length: the order of PrefixKey), so that gathering a
// full table costs a third of the memory.
struct PackedV4 {
  using Held = std::uint64_t;
  static Held hold(const PrefixKey& k) {
    return (std::uint64_t{k.bytes[0]} << 32 | std::uint64_t{k.bytes[1]} << 24 | std::uint64_t{k.bytes[2]} << 16 |
            std::uint64_t{k.bytes[3]} << 8 | k.length);
  }
  static PrefixKey key(Held h) {
    PrefixKey k;
    k.bytes[0] = static_cast<std::uint8_t>(h >> 32);
    k.bytes[1] = static_cast<std::uint8_t>(h >> 24);
    k.bytes[2] = static_cast<std::uint8_t>(h >> 16);
    k.bytes[3] = static_cast<std::uint8_t>(h >> 8);
    k.length = static_cast<std::uint8_t>(h);
    k.version = 4;
    return k;
  }
};
template <typename K>
struct AsIs {
  using Held = K;
  static const K& hold(const K& k) { return k; }
  static const K& key(const K& h) { return h; }
};

}  // namespace

base::Result<std::vector<Destination>> Rib::list(const ListPathRequest& request) const {
  std::vector<Destination> out;
  auto r = list_each(request, [&](Destination&& d) {
    out.push_back(std::move(d));
    return true;
  });
  if (!r) return base::fail(r.error());
  return out;
}

base::Result<void> Rib::list_each(const ListPathRequest& request, const DestinationSink& sink,
                                  const std::function<bool()>& cancelled) const {
  const std::size_t slot = family_slot(request.family);
  if (slot == kFamilyCount) return base::fail("unsupported family {}", family_name(request.family));
  Selector sel;
  if (request.lookup) {
    auto prefix = base::Prefix::parse(request.lookup->prefix);
    if (!prefix) return base::fail(prefix.error().wrapf("lookup prefix {:?}", request.lookup->prefix));
    sel.prefix = PrefixKey::from(*prefix);
    sel.type = request.lookup->type;
    if (sel.prefix->is_v6() != (request.family.afi == Afi::ipv6))
      return base::fail("lookup prefix {} is not of family {}", request.lookup->prefix, family_name(request.family));
  }
  std::optional<base::IpAddress> neighbor;
  if (request.table == TableType::adj_in) {
    auto a = base::IpAddress::parse(request.neighbor);
    if (!a) return base::fail("peer {:?} not found", request.neighbor);
    neighbor = *a;
  }
  auto stop_asked = [&] { return cancelled && cancelled(); };

  const auto& s = *state_;
  auto source_of = [&](SourceId id, Path& path) {
    if (const RibPeer* p = s.peer(id)) {
      path.source = p->address.to_string();
      path.source_asn = p->peer_as;
    }
  };

  // Lists one destination table; `Hold` says how keys wait to be ordered.
  auto run = [&]<typename K, typename Hold>(const DestinationTable<K>& dests, Hold) -> base::Result<void> {
    using Held = typename Hold::Held;
    // Whether a record belongs in the listing; for adj_in, `peer` is the
    // neighbour's id, looked up again under every lock hold.
    auto wanted = [&](const DestinationRecord<K>& record, std::optional<SourceId> peer) {
      if (peer) {
        const auto pos = record.candidates.find(*peer);
        return pos != record.candidates.size() && (request.include_filtered || record.candidates[pos].eligible());
      }
      return !record.candidates.empty() && record.candidates.front().eligible();
    };
    // The neighbour's id under the lock held by the caller; nullopt for the
    // global table; an error when the neighbour is gone.
    auto peer_now = [&]() -> base::Result<std::optional<SourceId>> {
      if (!neighbor) return std::optional<SourceId>{};
      const RibPeer* p = s.peer(*neighbor);
      if (p == nullptr) return base::fail("peer {} not found", neighbor->to_string());
      return std::optional<SourceId>{p->id};
    };

    // Gather. Exact and covering lookups of prefix tables go straight to the
    // few records they can select; the rest walk the table a slice at a time.
    std::vector<Held> keys;
    bool direct = false;
    if constexpr (std::is_same_v<K, PrefixKey>) direct = sel.prefix && sel.type != LookupType::more_specific;
    if (direct) {
      if constexpr (std::is_same_v<K, PrefixKey>) {
        std::lock_guard lock(s.mutex);
        auto peer = peer_now();
        if (!peer) return base::fail(peer.error());
        int from = sel.type == LookupType::exact ? sel.prefix->length : 0;
        for (int len = from; len <= sel.prefix->length; ++len) {
          PrefixKey k = PrefixKey::from(base::Prefix(sel.prefix->to_prefix().address(), len));
          if (DestIndex i = dests.find(k); i != kNoDest && wanted(dests[i], *peer)) keys.push_back(Hold::hold(k));
        }
      }
    } else {
      for (DestIndex from = 0;; from += kGatherSlice) {
        if (stop_asked()) return {};
        {
          std::lock_guard lock(s.mutex);
          auto peer = peer_now();
          if (!peer) return base::fail(peer.error());
          if (from >= dests.index_end()) break;
          // Sized once, so that no regrowth doubles the memory a full table takes.
          if (from == 0 && !sel.prefix && !neighbor) keys.reserve(dests.size());
          dests.for_range(from, from + kGatherSlice, [&](DestIndex, const DestinationRecord<K>& record) {
            if (sel.matches(record.key) && wanted(record, *peer)) keys.push_back(Hold::hold(record.key));
          });
        }
        // The mutex is not fair: let a waiting ingest or listing in.
        std::this_thread::yield();
      }
    }

    // Order and deliver. The first batches are picked out with nth_element,
    // so a caller that wants a page does not wait for the whole sort; the
    // rest is sorted once the caller asks for more. A record freed and
    // reused while the table was walked can give one key twice: equal
    // neighbours are skipped.
    std::optional<Held> last;
    std::size_t done = 0;
    bool sorted = false;
    while (done < keys.size()) {
      const std::size_t end = std::min(keys.size(), done + (done == 0 ? kFirstBatch : kLaterBatch));
      const auto from_it = keys.begin() + static_cast<std::ptrdiff_t>(done);
      const auto end_it = keys.begin() + static_cast<std::ptrdiff_t>(end);
      if (!sorted && done < kPickedUpTo && end < keys.size()) {
        std::nth_element(from_it, end_it, keys.end());
        std::sort(from_it, end_it);
      } else if (!sorted) {
        std::sort(from_it, keys.end());
        sorted = true;
      }
      std::vector<Destination> batch;
      {
        std::lock_guard lock(s.mutex);
        auto peer = peer_now();
        if (!peer) return {};  // gone meanwhile: its table ends here
        for (std::size_t n = done; n < end; ++n) {
          if (last && keys[n] == *last) continue;
          last = keys[n];
          const K& key = Hold::key(keys[n]);
          const DestIndex index = dests.find(key);
          if (index == kNoDest) continue;  // withdrawn meanwhile
          const auto& record = dests[index];
          if (!wanted(record, *peer)) continue;
          Nlri nlri{key};
          Destination d{nlri, nlri_text(nlri), {}};
          if (*peer) {
            const auto pos = record.candidates.find(**peer);
            const Candidate c = record.candidates[pos];
            Path path;
            path.attributes = AttributeRef::retain(c.received).share();
            path.filtered = !c.eligible();
            path.best = c.eligible() && pos == 0;
            source_of(**peer, path);
            path.learned = s.learned_time(c.learned);
            d.paths.push_back(std::move(path));
          } else {
            // The Loc-RIB: accepted paths only.
            const CandidateList& candidates = record.candidates;
            for (std::uint32_t i = 0; i < candidates.size(); ++i) {
              const Candidate c = candidates[i];
              if (!c.eligible()) continue;
              Path path;
              path.best = d.paths.empty();
              if (c.source == kLocalSource) {
                auto lo = s.local.lower_bound(LocalKey{slot, nlri, std::nullopt});
                for (; lo != s.local.end() && std::get<0>(lo->first) == slot && std::get<1>(lo->first) == nlri; ++lo)
                  if (lo->second.attributes.get() == c.received) {
                    path.attributes = lo->second.attributes.share();
                    path.learned = lo->second.learned;
                  }
              } else {
                path.attributes = AttributeRef::retain(s.accepted_of(slot, key, c)).share();
                path.learned = s.learned_time(c.learned);
                source_of(c.source, path);
              }
              d.paths.push_back(std::move(path));
            }
          }
          batch.push_back(std::move(d));
        }
      }
      for (auto& d : batch) {
        if (stop_asked()) return {};
        if (!sink(std::move(d))) return {};
      }
      done = end;
    }
    return {};
  };

  const auto& loc = s.loc;
  if (is_flowspec(request.family)) return run(loc.flows[slot].destinations, AsIs<FlowSpecNlri>{});
  if (request.family.afi == Afi::ipv4) return run(loc.prefixes[slot].destinations, PackedV4{});
  return run(loc.prefixes[slot].destinations, AsIs<PrefixKey>{});
}

}  // namespace cvbgp::speaker::rib
