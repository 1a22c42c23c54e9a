// Best paths out to peers. Each export class keeps one Adj-RIB-Out column:
// a changed best path is rewritten, encoded and packed once per class, and
// the same octets go to every member that is in step. A member that is not
// (its queue is full, or its first table is still going out) is given the
// destinations to send later, each with what it holds for it now.
#include <boost/unordered/unordered_flat_map.hpp>

#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {

namespace {

// Below this many cached rewrites the cache is kept.
constexpr std::size_t kExportCacheFloor = 4096;
// Destinations exported at a time from a held-back set.
constexpr std::size_t kDrainSlice = 20000;
// The largest dirty list whose memory a flush keeps (a burst exports after
// 20000 changes; a session going down may mark the whole table).
constexpr std::size_t kDirtyKept = 1u << 16;

std::uint8_t kind_bits(const ExportSource& s) {
  return static_cast<std::uint8_t>((s.local ? 1 : 0) | (s.ebgp ? 2 : 0) | (s.rr_client ? 4 : 0));
}

template <typename K>
std::span<const K> span_of(const std::vector<K>& v) {
  return {v.data(), v.size()};
}

bool same(const OutEntry& a, const OutEntry& b) { return a.ref == b.ref && (!a.ref || a.source == b.source); }

// What one peer is sent for a run of destinations: announcements grouped
// by encoded path, withdrawals apart.
template <typename K>
struct Batch {
  boost::unordered_flat_map<const void*, std::pair<EncodedRef, std::vector<K>>> groups;
  std::vector<K> withdrawn;

  void add(const K& key, const EncodedRef& now) {
    if (!now) {
      withdrawn.push_back(key);
      return;
    }
    auto& group = groups[now.get()];
    if (!group.first) group.first = now;
    group.second.push_back(key);
  }

  void pack(UpdateBuilder& builder, Family family, const RibPeer& peer, Diagnostics* diagnostics) const {
    if (!withdrawn.empty()) (void)builder.withdraw(family, span_of(withdrawn));
    for (const auto& [ptr, group] : groups) {
      if (auto r = builder.announce_encoded(group.first.bytes(), family, span_of(group.second)); !r) {
        // The peer must not keep an older path for these.
        (void)builder.withdraw(family, span_of(group.second));
        if (diagnostics)
          diagnostics->warn("Path not exported", {{"peer", peer.address.to_string()},
                                                  {"family", family_name(family)},
                                                  {"error", r.error().message()}});
      }
    }
  }
};

}  // namespace

std::uint32_t Rib::State::export_class_of(const RibPeer& target) {
  ExportClass c{target.target, target.encode, kLocalSource, {}};
  if (!export_trivial) {
    if (auto shape = policy->export_shape(target.address))
      c.shape = std::move(*shape);
    else
      c.owner = target.id;
  }
  std::optional<std::size_t> unused;
  for (std::size_t i = 0; i < export_classes.size(); ++i) {
    if (export_classes[i].key == c) return static_cast<std::uint32_t>(i);
    if (!unused && export_classes[i].members.empty()) unused = i;
  }
  // Shapes change with every policy version: a class left empty is taken
  // again, so that the list stays as long as the peers. The cache knows
  // classes by index.
  if (unused) {
    export_cache.clear();
    export_classes[*unused].key = std::move(c);
    return static_cast<std::uint32_t>(*unused);
  }
  export_classes.push_back({std::move(c), {}, {}});
  return static_cast<std::uint32_t>(export_classes.size() - 1);
}

void Rib::State::join_class(RibPeer& target) {
  target.export_per_set = export_trivial || !policy->export_reads_nlri(&target.address);
  target.export_class = export_class_of(target);
  target.in_class = true;
  export_classes[target.export_class].members.push_back(target.id);
}

void Rib::State::leave_class(RibPeer& target) {
  if (!target.in_class) return;
  target.in_class = false;
  auto& c = export_classes[target.export_class];
  std::erase(c.members, target.id);
  if (c.members.empty())
    for (auto& column : c.out) column.clear();
}

void Rib::State::reclass_if_policy_changed() {
  // The version first: a policy read after it is at least that new.
  const std::uint64_t version = policy == nullptr ? 0 : policy->version();
  const bool trivial = policy == nullptr || policy->export_is_trivial();
  if (trivial == export_trivial && version == policy_version) return;
  export_trivial = trivial;
  if (version != policy_version) {
    policy_version = version;
    export_cache.clear();  // it holds outcomes of the old policy
  }
  for (auto& p : peers) {
    if (!p || !p->up || !p->in_class) continue;
    p->export_per_set = trivial || !policy->export_reads_nlri(&p->address);
    const std::uint32_t next = export_class_of(*p);
    if (next == p->export_class) continue;
    hold_everything(*p, false);  // read while its old class still tells
    leave_class(*p);
    join_class(*p);
  }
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

EncodedRef Rib::State::export_of(RibPeer& target, std::size_t slot, const Nlri* nlri, const Best& best) {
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
  if (auto rewritten = export_attributes(*best.attributes, family, source, target.target)) {
    std::optional<Attributes> changed;
    PolicySubject subject{family, nullptr, &target.address, &target.local_address};
    // Policy that can't tell prefixes apart judges the set once for the class.
    if (export_trivial || policy->evaluate_export(subject, *rewritten, changed) == Verdict::accept)
      out = encode_export(target, slot, changed ? *changed : *rewritten);
  }
  // The input's ref is the one a candidate list or a local path holds.
  export_cache.emplace(key, ExportCached{AttributeRef::retain(best.attributes), out});
  return out;
}

template <typename K>
OutEntry Rib::State::desired(RibPeer& member, std::size_t slot, const K& key, const DestinationRecord<K>* record) {
  if (record == nullptr) return {};
  const Best best = best_of(slot, *record);
  if (best.attributes == nullptr) return {};
  if (member.export_per_set) return {export_of(member, slot, nullptr, best), best.source};
  Nlri nlri{key};
  return {export_of(member, slot, &nlri, best), best.source};
}

template <typename K>
EncodedRef Rib::State::holding(RibPeer& member, std::size_t slot, const K& key, DestIndex index) {
  const auto& held = member.pending.template at<K>(slot).keys;
  if (auto it = held.find(key); it != held.end()) return it->second;
  if (index == kNoDest) return {};
  const OutEntry* e = export_classes[member.export_class].out[slot].find(index);
  return e ? member.view(*e) : EncodedRef{};
}

void Rib::State::send(RibPeer& target, UpdateBuilder& builder) {
  if (builder.empty() || !target.send) return;
  target.send(builder.take());
}

void Rib::State::send(RibPeer& target, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || !target.send) return;
  target.send(bytes);
}

template <typename K>
void Rib::State::flush_class(std::uint32_t cls, std::size_t slot, LocTable<K>& table,
                             const std::vector<DestIndex>& dirty) {
  RibPeer* any = nullptr;
  for_each_member(cls, slot, [&](RibPeer& m) {
    if (any == nullptr) any = &m;
  });
  if (any == nullptr) return;
  auto& column = export_classes[cls].out[slot];
  struct Change {
    DestIndex index;
    OutEntry before;
  };
  std::vector<Change> changes;
  changes.reserve(dirty.size());
  std::vector<SourceId> sources;  // of the changed paths, before and after
  // A class whose only member sent the path never shows it the path, so it
  // is not rewritten nor encoded; a member joining later holds every
  // destination back and its drain puts the real entry in the column.
  const auto& members = export_classes[cls].members;
  const bool sole = members.size() == 1;
  const SourceId sole_id = sole ? members.front() : kLocalSource;
  // Destinations of one UPDATE come in a row with the same best path.
  Best memo_best;
  OutEntry memo;
  for (DestIndex index : dirty) {
    const auto& record = table.destinations[index];
    OutEntry now;
    if (const Best best = best_of(slot, record); best.attributes && sole && best.source == sole_id) {
      now.source = best.source;
    } else if (best.attributes && any->export_per_set && best == memo_best) {
      now = memo;
    } else {
      now = desired<K>(*any, slot, record.key, &record);
      memo_best = best;
      memo = now;
    }
    OutEntry* current = column.find(index);
    if (current ? same(*current, now) : !now.ref) continue;
    OutEntry& at = current ? *current : column.at(index);
    for (const OutEntry* e : {&at, &now})
      if (e->ref && std::find(sources.begin(), sources.end(), e->source) == sources.end())
        sources.push_back(e->source);
    changes.push_back({index, std::move(at)});
    at = std::move(now);
  }
  if (changes.empty()) return;
  const Family family = kFamilies[slot];
  std::optional<std::vector<std::uint8_t>> shared;
  for_each_member(cls, slot, [&](RibPeer& m) {
    auto& held = m.pending.template at<K>(slot).keys;
    if (m.congested() || !held.empty()) {
      for (const auto& ch : changes) held.try_emplace(table.destinations[ch.index].key, m.view(ch.before));
      return;
    }
    // A source of a changed path sees it as a withdrawal, or not at all.
    const bool own = std::find(sources.begin(), sources.end(), m.id) != sources.end();
    if (!own && shared) {
      send(m, *shared);
      return;
    }
    Batch<K> batch;
    for (const auto& ch : changes) {
      const OutEntry& now = *column.find(ch.index);
      const EncodedRef& want = own ? m.view(now) : now.ref;
      if (want != (own ? m.view(ch.before) : ch.before.ref)) batch.add(table.destinations[ch.index].key, want);
    }
    UpdateBuilder builder(m.encode);
    batch.pack(builder, family, m, diagnostics);
    if (own) {
      send(m, builder);
    } else {
      shared = builder.take();
      send(m, *shared);
    }
  });
}

void Rib::State::flush() {
  reclass_if_policy_changed();
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    using K = typename std::decay_t<decltype(table)>::Key;
    if (table.dirty.empty()) return;
    auto dirty = std::move(table.dirty);
    table.dirty.clear();
    for (DestIndex index : dirty) table.destinations[index].dirty = false;
    for (std::uint32_t cls = 0; cls < export_classes.size(); ++cls)
      if (!export_classes[cls].members.empty()) flush_class<K>(cls, slot, table, dirty);
    // A destination without paths goes once every class has sent its withdrawal.
    for (DestIndex index : dirty) {
      auto& record = table.destinations[index];
      if (!record.candidates.empty()) continue;
      for (auto& c : export_classes)
        if (OutEntry* e = c.out[slot].find(index)) *e = {};
      table.destinations.erase(index);
    }
    // A list of a usual burst's size is kept for the next one.
    if (dirty.capacity() <= kDirtyKept && table.dirty.empty()) {
      dirty.clear();
      table.dirty.swap(dirty);
    }
  });
  bool behind = false;
  for (auto& p : peers) {
    if (!p || !p->up || !p->has_pending()) continue;
    if (!p->congested()) drain(*p);
    behind = behind || p->has_pending();
  }
  // The cache serves bursts: once every peer is in step, destinations of one
  // set come in a row and the flush's own memo does. Dropped then, it holds
  // no memory (nor dead sets) while the table is quiet.
  if (export_cache.size() > kExportCacheFloor &&
      (!behind || export_cache.size() > 2 * attributes.size() * std::max<std::size_t>(1, export_classes.size())))
    export_cache.clear();
}

template <typename K>
void Rib::State::drain_slice(RibPeer& target, std::size_t slot, std::vector<std::pair<K, EncodedRef>>& slice,
                             UpdateBuilder& builder) {
  auto& table = loc.at<K>(slot);
  auto& column = export_classes[target.export_class].out[slot];
  Batch<K> batch;
  for (auto& [key, held] : slice) {
    const DestIndex index = table.destinations.find(key);
    const DestinationRecord<K>* record = index == kNoDest ? nullptr : &table.destinations[index];
    OutEntry now = desired<K>(target, slot, key, record);
    if (record != nullptr) {
      OutEntry* current = column.find(index);
      if (current ? !same(*current, now) : static_cast<bool>(now.ref)) {
        // The class's column was behind (a new class, or a changed export
        // policy): its members in step hold the old entry.
        OutEntry& at = current ? *current : column.at(index);
        for_each_member(target.export_class, slot, [&](RibPeer& m) {
          if (&m != &target) m.pending.template at<K>(slot).keys.try_emplace(key, m.view(at));
        });
        at = now;
      }
    }
    const EncodedRef& want = target.view(now);
    if (want != held) batch.add(key, want);
  }
  batch.pack(builder, kFamilies[slot], target, diagnostics);
}

void Rib::State::drain(RibPeer& target) {
  reclass_if_policy_changed();
  for_each_family(target.pending, [&](std::size_t slot, auto& pending) {
    using K = typename std::decay_t<decltype(pending.keys)>::key_type;
    std::vector<std::pair<K, EncodedRef>> slice;
    while (!pending.keys.empty() && !target.congested()) {
      slice.clear();
      for (auto it = pending.keys.begin(); it != pending.keys.end() && slice.size() < kDrainSlice; ++it)
        slice.emplace_back(it->first, it->second);
      for (const auto& [key, held] : slice) pending.keys.erase(key);
      UpdateBuilder builder(target.encode);
      drain_slice<K>(target, slot, slice, builder);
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

void Rib::State::hold_everything(RibPeer& target, bool holds_nothing) {
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    using K = typename std::decay_t<decltype(table)>::Key;
    if (!target.carries[slot]) return;
    auto& held = target.pending.template at<K>(slot).keys;
    // The peer will hold about the whole table: sized once, not by rehashing.
    if constexpr (std::is_same_v<K, PrefixKey>) held.reserve(held.size() + table.destinations.size());
    const auto& column = export_classes[target.export_class].out[slot];
    table.destinations.for_each([&](DestIndex index, const auto& record) {
      const OutEntry* e = holds_nothing ? nullptr : column.find(index);
      held.try_emplace(record.key, e ? target.view(*e) : EncodedRef{});
    });
  });
}

void Rib::State::initial_table(RibPeer& target) {
  // Everything goes through the held-back sets, so that a slow peer gets
  // its first table in slices as its queue drains.
  hold_everything(target, true);
  target.end_of_rib_due = true;
  drain(target);
}

void Rib::State::soft_reset_out(RibPeer& target) {
  reclass_if_policy_changed();
  hold_everything(target, false);
  if (!target.congested()) drain(target);
}

void Rib::State::refresh(RibPeer& target, std::size_t slot) {
  if (slot == kFamilyCount || !target.carries[slot]) return;
  UpdateBuilder builder(target.encode);
  auto resend = [&](auto& table) {
    using K = typename std::decay_t<decltype(table)>::Key;
    Batch<K> batch;
    table.destinations.for_each([&](DestIndex index, const auto& record) {
      if (EncodedRef held = holding<K>(target, slot, record.key, index)) batch.add(record.key, held);
    });
    batch.pack(builder, kFamilies[slot], target, diagnostics);
  };
  if (is_flowspec(kFamilies[slot]))
    resend(loc.flows[slot]);
  else
    resend(loc.prefixes[slot]);
  send(target, builder);
}

}  // namespace cvbgp::speaker::rib
