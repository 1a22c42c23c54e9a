// Snapshots of the tables for listings: taken under the lock, handed out
// after it is released.
#include <algorithm>

#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {
using base::fail;

namespace {

// Which destinations a lookup selects.
struct Selector {
  std::optional<PrefixKey> prefix;
  LookupType type = LookupType::exact;

  bool matches(const PrefixKey& key) const {
    if (!prefix) return true;
    switch (type) {
      case LookupType::exact: return key == *prefix;
      case LookupType::more_specific: return key.is_v6() == prefix->is_v6() && prefix->to_prefix().contains(key.to_prefix());
      case LookupType::covering: return key.is_v6() == prefix->is_v6() && key.to_prefix().contains(prefix->to_prefix());
    }
    return false;
  }
  // A flow is found by its destination prefix.
  bool matches(const FlowSpecNlri& flow) const {
    if (!prefix) return true;
    for (const auto& c : flow.components)
      if (c.type == FlowComponentType::destination_prefix) return matches(c.prefix);
    return false;
  }
};

// The keys of `table` the selector picks whose record `want` takes, in
// order; exact and covering lookups of prefix tables go straight to the
// records.
template <typename K, typename Want>
std::vector<K> select(const DestinationTable<K>& table, const Selector& sel, Want&& want) {
  std::vector<K> keys;
  if constexpr (std::is_same_v<K, PrefixKey>) {
    if (sel.prefix && sel.type != LookupType::more_specific) {
      int from = sel.type == LookupType::exact ? sel.prefix->length : 0;
      for (int len = from; len <= sel.prefix->length; ++len) {
        PrefixKey k = PrefixKey::from(base::Prefix(sel.prefix->to_prefix().address(), len));
        if (DestIndex i = table.find(k); i != kNoDest && want(table[i])) keys.push_back(k);
      }
      return keys;
    }
  }
  table.for_each([&](DestIndex, const auto& record) {
    if (sel.matches(record.key) && want(record)) keys.push_back(record.key);
  });
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

base::Result<std::vector<Destination>> Rib::list(const ListPathRequest& request) const {
  std::size_t slot = family_slot(request.family);
  if (slot == kFamilyCount) return fail("unsupported family {}", family_name(request.family));
  Selector sel;
  if (request.lookup) {
    auto prefix = base::Prefix::parse(request.lookup->prefix);
    if (!prefix) return fail(prefix.error().wrapf("lookup prefix {:?}", request.lookup->prefix));
    sel.prefix = PrefixKey::from(*prefix);
    sel.type = request.lookup->type;
    if (sel.prefix->is_v6() != (request.family.afi == Afi::ipv6))
      return fail("lookup prefix {} is not of family {}", request.lookup->prefix, family_name(request.family));
  }
  std::optional<base::IpAddress> neighbor;
  if (request.table == TableType::adj_in) {
    auto a = base::IpAddress::parse(request.neighbor);
    if (!a) return fail("peer {:?} not found", request.neighbor);
    neighbor = *a;
  }

  std::lock_guard lock(state_->mutex);
  const auto& s = *state_;
  std::vector<Destination> out;
  auto source_of = [&](SourceId id, Path& path) {
    if (const RibPeer* p = s.peer(id)) {
      path.source = p->address.to_string();
      path.source_asn = p->peer_as;
    }
  };
  auto run = [&](const auto& loc_table, auto tag) {
    using K = decltype(tag);
    const auto& dests = loc_table.destinations;
    if (neighbor) {
      const RibPeer* p = s.peer(*neighbor);
      if (p == nullptr) return base::Result<void>(fail("peer {} not found", neighbor->to_string()));
      auto keys = select(dests, sel, [&](const DestinationRecord<K>& record) {
        const auto pos = record.candidates.find(p->id);
        return pos != record.candidates.size() && (request.include_filtered || record.candidates[pos].eligible());
      });
      for (const K& key : keys) {
        const auto& record = dests[dests.find(key)];
        const auto pos = record.candidates.find(p->id);
        const Candidate c = record.candidates[pos];
        Path path;
        path.attributes = AttributeRef::retain(c.received).share();
        path.filtered = !c.eligible();
        path.best = c.eligible() && pos == 0;
        source_of(p->id, path);
        path.learned = s.learned_time(c.learned);
        Nlri nlri{key};
        out.push_back({nlri, nlri_text(nlri), {std::move(path)}});
      }
      return base::Result<void>{};
    }
    // The Loc-RIB: destinations with an accepted path, filtered paths left out.
    auto keys = select(dests, sel, [](const DestinationRecord<K>& record) {
      return !record.candidates.empty() && record.candidates.front().eligible();
    });
    for (const K& key : keys) {
      Nlri nlri{key};
      Destination d{nlri, nlri_text(nlri), {}};
      const CandidateList& candidates = dests[dests.find(key)].candidates;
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
      out.push_back(std::move(d));
    }
    return base::Result<void>{};
  };
  const auto& loc = s.loc;
  auto r = is_flowspec(request.family) ? run(loc.flows[slot], FlowSpecNlri{}) : run(loc.prefixes[slot], PrefixKey{});
  if (!r) return fail(r.error());
  return out;
}

}  // namespace cvbgp::speaker::rib
