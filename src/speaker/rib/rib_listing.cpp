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

// The keys of `map` the selector picks, in order; exact and covering
// lookups of prefix tables go straight to the entries.
template <typename Map>
auto select(const Map& map, const Selector& sel) {
  using K = typename Map::key_type;
  std::vector<K> keys;
  if constexpr (std::is_same_v<K, PrefixKey>) {
    if (sel.prefix && sel.type != LookupType::more_specific) {
      int from = sel.type == LookupType::exact ? sel.prefix->length : 0;
      for (int len = from; len <= sel.prefix->length; ++len) {
        PrefixKey k = PrefixKey::from(base::Prefix(sel.prefix->to_prefix().address(), len));
        if (map.contains(k)) keys.push_back(k);
      }
      return keys;
    }
  }
  for (const auto& [k, v] : map)
    if (sel.matches(k)) keys.push_back(k);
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
  auto run = [&](auto& loc_table, auto tag) {
    using K = decltype(tag);
    if (neighbor) {
      const RibPeer* p = s.peer(*neighbor);
      if (p == nullptr) return base::Result<void>(fail("peer {} not found", neighbor->to_string()));
      const auto& in = const_cast<RibPeer*>(p)->tables.template at<K>(slot).in;
      for (const K& key : select(in, sel)) {
        const InEntry& e = in.find(key)->second;
        const bool accepted = e.import != Import::rejected;
        if (!accepted && !request.include_filtered) continue;
        Path path;
        path.attributes = e.received.share();
        path.filtered = !accepted;
        auto d = loc_table.destinations.find(key);
        path.best = accepted && d != loc_table.destinations.end() && d->second.front().source == p->id;
        source_of(p->id, path);
        path.learned = s.learned_time(e.learned);
        Nlri nlri{key};
        out.push_back({nlri, nlri_text(nlri), {std::move(path)}});
      }
      return base::Result<void>{};
    }
    for (const K& key : select(loc_table.destinations, sel)) {
      Nlri nlri{key};
      Destination d{nlri, nlri_text(nlri), {}};
      const CandidateList& candidates = loc_table.destinations.find(key)->second;
      for (std::uint32_t i = 0; i < candidates.size(); ++i) {
        const Candidate c = candidates[i];
        Path path;
        path.best = d.paths.empty();
        if (c.source == kLocalSource) {
          auto lo = s.local.lower_bound(LocalKey{slot, nlri, std::nullopt});
          for (; lo != s.local.end() && std::get<0>(lo->first) == slot && std::get<1>(lo->first) == nlri; ++lo)
            if (lo->second.attributes.get() == c.attributes) {
              path.attributes = lo->second.attributes.share();
              path.learned = lo->second.learned;
            }
        } else if (const RibPeer* p = s.peer(c.source)) {
          const auto& in_table = const_cast<RibPeer*>(p)->tables.template at<K>(slot);
          if (auto e = in_table.in.find(key); e != in_table.in.end()) {
            path.attributes = AttributeRef::retain(in_table.accepted_of(key, e->second)).share();
            path.learned = s.learned_time(e->second.learned);
          }
          source_of(c.source, path);
        }
        d.paths.push_back(std::move(path));
      }
      out.push_back(std::move(d));
    }
    return base::Result<void>{};
  };
  auto& loc = const_cast<State&>(s).loc;
  auto r = is_flowspec(request.family) ? run(loc.flows[slot], FlowSpecNlri{}) : run(loc.prefixes[slot], PrefixKey{});
  if (!r) return fail(r.error());
  return out;
}

}  // namespace cvbgp::speaker::rib
