// Best paths out to peers: the Adj-RIB-Out of each peer against what it
// should hold, the differences packed per attribute set.
#include <boost/unordered/unordered_flat_map.hpp>

#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {

namespace {

// Past this many cached rewrites with most of them dead, the cache starts over.
constexpr std::size_t kExportCacheFloor = 4096;
// Destinations exported at a time from a held-back set.
constexpr std::size_t kDrainSlice = 20000;

std::uint8_t kind_bits(const ExportSource& s) {
  return static_cast<std::uint8_t>((s.local ? 1 : 0) | (s.ebgp ? 2 : 0) | (s.rr_client ? 4 : 0));
}

template <typename K>
std::span<const K> span_of(const std::vector<K>& v) {
  return {v.data(), v.size()};
}

}  // namespace

std::uint32_t Rib::State::export_class_of(const RibPeer& target) {
  ExportClass c{target.target, target.encode};
  for (std::size_t i = 0; i < export_classes.size(); ++i)
    if (export_classes[i] == c) return static_cast<std::uint32_t>(i);
  export_classes.push_back(c);
  return static_cast<std::uint32_t>(export_classes.size() - 1);
}

EncodedRef Rib::State::encode_export(RibPeer& target, std::size_t slot, const Attributes& attributes) {
  auto path = encode_path(attributes, kFamilies[slot], target.encode);
  if (!path) {
    if (diagnostics)
      diagnostics->warn("Path not exported", {{"peer", target.address.to_string()},
                                              {"family", family_name(kFamilies[slot])},
                                              {"error", path.error().message()}});
    return {};
  }
  return encoded.intern(*path);
}

EncodedRef Rib::State::export_of(RibPeer& target, std::size_t slot, const Nlri* nlri, const Candidate& best) {
  ExportSource source;
  source.local = best.source == kLocalSource;
  if (!source.local) {
    const RibPeer* from = peer(best.source);
    if (from == nullptr) return {};
    source = from->as_source();
  }
  if (!may_advertise(source, target.target)) return {};
  Family family = kFamilies[slot];
  if (nlri != nullptr) {
    // An export policy judges every destination on its own.
    auto rewritten = export_attributes(*best.attributes, family, source, target.target);
    if (!rewritten) return {};
    PolicySubject subject{family, nlri, &target.address, &target.local_address};
    std::optional<Attributes> changed;
    if (policy->evaluate_export(subject, *rewritten, changed) == Verdict::reject) return {};
    return encode_export(target, slot, changed ? *changed : *rewritten);
  }
  ExportKey key{best.attributes, source.router_id, source.cluster_id, target.export_class, kind_bits(source),
                static_cast<std::uint8_t>(slot)};
  if (auto it = export_cache.find(key); it != export_cache.end()) return it->second.out;
  EncodedRef out;
  if (auto rewritten = export_attributes(*best.attributes, family, source, target.target))
    out = encode_export(target, slot, *rewritten);
  // The input's ref is the one its Adj-RIB-In entry or local path holds.
  export_cache.emplace(key, ExportCached{AttributeRef::retain(best.attributes), out});
  return out;
}

template <typename K>
EncodedRef Rib::State::desired(RibPeer& target, std::size_t slot, const K& key, ExportMemo& memo) {
  auto& dests = loc.at<K>(slot).destinations;
  auto it = dests.find(key);
  if (it == dests.end()) return {};
  const Candidate best = it->second.front();
  if (best.source == target.id) return {};  // never back to where it came from
  if (!memo.trivial) {
    Nlri nlri{key};
    return export_of(target, slot, &nlri, best);
  }
  // Destinations of one UPDATE come in a row with the same best path.
  if (memo.attributes != best.attributes || memo.source != best.source) {
    memo.out = export_of(target, slot, nullptr, best);
    memo.attributes = best.attributes;
    memo.source = best.source;
  }
  return memo.out;
}

template <typename K, typename Keys>
void Rib::State::export_keys(RibPeer& target, std::size_t slot, const Keys& keys, UpdateBuilder& builder) {
  auto& out = target.tables.at<K>(slot).out;
  Family family = kFamilies[slot];
  boost::unordered_flat_map<const void*, std::pair<EncodedRef, std::vector<K>>> groups;
  std::vector<K> withdrawn;
  ExportMemo memo{policy == nullptr || policy->export_is_trivial()};
  for (const K& key : keys) {
    EncodedRef want = desired(target, slot, key, memo);
    auto it = out.find(key);
    if (want) {
      if (it != out.end()) {
        if (it->second == want) continue;
        it->second = want;
      } else {
        out.emplace(key, want);
      }
      auto& group = groups[want.get()];
      if (!group.first) group.first = std::move(want);
      group.second.push_back(key);
    } else if (it != out.end()) {
      out.erase(it);
      withdrawn.push_back(key);
    }
  }
  if (!withdrawn.empty()) (void)builder.withdraw(family, span_of(withdrawn));
  for (auto& [ptr, group] : groups) {
    if (auto r = builder.announce_encoded(group.first.bytes(), family, span_of(group.second)); !r) {
      // Not sent, so not in the Adj-RIB-Out either.
      for (const auto& key : group.second) out.erase(key);
      if (diagnostics)
        diagnostics->warn("Path not exported", {{"peer", target.address.to_string()},
                                                {"family", family_name(family)},
                                                {"error", r.error().message()}});
    }
  }
}

void Rib::State::send(RibPeer& target, UpdateBuilder& builder) {
  if (builder.empty() || !target.send) return;
  target.send(builder.take());
}

void Rib::State::flush() {
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    using K = typename std::decay_t<decltype(table.dirty)>::value_type;
    if (table.dirty.empty()) return;
    auto dirty = std::move(table.dirty);
    table.dirty.clear();
    for (auto& p : peers) {
      if (!p || !p->up || !p->carries[slot]) continue;
      auto& held = p->pending.template at<K>(slot).keys;
      if (p->congested() || !held.empty()) {
        held.insert(dirty.begin(), dirty.end());
        continue;
      }
      UpdateBuilder builder(p->encode);
      export_keys<K>(*p, slot, dirty, builder);
      send(*p, builder);
    }
  });
  for (auto& p : peers)
    if (p && p->up && p->has_pending() && !p->congested()) drain(*p);
  if (export_cache.size() > kExportCacheFloor &&
      export_cache.size() > 2 * attributes.size() * std::max<std::size_t>(1, export_classes.size()))
    export_cache.clear();
}

void Rib::State::drain(RibPeer& target) {
  for_each_family(target.pending, [&](std::size_t slot, auto& pending) {
    using K = typename std::decay_t<decltype(pending.keys)>::value_type;
    std::vector<K> slice;
    while (!pending.keys.empty() && !target.congested()) {
      slice.clear();
      for (auto it = pending.keys.begin(); it != pending.keys.end() && slice.size() < kDrainSlice; ++it)
        slice.push_back(*it);
      for (const auto& key : slice) pending.keys.erase(key);
      UpdateBuilder builder(target.encode);
      export_keys<K>(target, slot, slice, builder);
      send(target, builder);
    }
  });
  if (target.end_of_rib_due && !target.has_pending()) {
    target.end_of_rib_due = false;
    UpdateBuilder builder(target.encode);
    for (std::size_t slot = 0; slot < kFamilyCount; ++slot)
      if (target.carries[slot]) builder.end_of_rib(kFamilies[slot]);
    send(target, builder);
  }
}


void Rib::State::initial_table(RibPeer& target) {
  // Everything goes through the held-back sets, so that a slow peer gets
  // its first table in slices as its queue drains.
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    using K = typename std::decay_t<decltype(table.dirty)>::value_type;
    if (!target.carries[slot]) return;
    auto& held = target.pending.template at<K>(slot).keys;
    // The peer will hold about the whole table: sized once, not by rehashing.
    if constexpr (std::is_same_v<K, PrefixKey>) {
      held.reserve(held.size() + table.destinations.size());
      target.tables.template at<K>(slot).out.reserve(table.destinations.size());
    }
    for (const auto& [key, candidates] : table.destinations) held.insert(key);
  });
  target.end_of_rib_due = true;
  drain(target);
}

void Rib::State::soft_reset_out(RibPeer& target) {
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    using K = typename std::decay_t<decltype(table.dirty)>::value_type;
    if (!target.carries[slot]) return;
    auto& held = target.pending.template at<K>(slot).keys;
    for (const auto& [key, candidates] : table.destinations) held.insert(key);
    // What was sent but no longer has a destination is withdrawn too.
    for (const auto& [key, ref] : target.tables.template at<K>(slot).out) held.insert(key);
  });
  if (!target.congested()) drain(target);
}

void Rib::State::refresh(RibPeer& target, std::size_t slot) {
  if (slot == kFamilyCount || !target.carries[slot]) return;
  UpdateBuilder builder(target.encode);
  auto resend = [&](auto& table) {
    using K = typename std::decay_t<decltype(table.out)>::key_type;
    boost::unordered_flat_map<const void*, std::pair<EncodedRef, std::vector<K>>> groups;
    for (const auto& [key, ref] : table.out) {
      auto& g = groups[ref.get()];
      if (!g.first) g.first = ref;
      g.second.push_back(key);
    }
    for (auto& [ptr, g] : groups) (void)builder.announce_encoded(g.first.bytes(), kFamilies[slot], span_of(g.second));
  };
  if (is_flowspec(kFamilies[slot]))
    resend(target.tables.flows[slot]);
  else
    resend(target.tables.prefixes[slot]);
  send(target, builder);
}

}  // namespace cvbgp::speaker::rib
