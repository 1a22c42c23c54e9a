// Received routes into the destination tables, judged by import policy.
#include <algorithm>
#include <array>

#include "speaker/rib/decision.hpp"
#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {

// Gives null for an address no peer is configured under.
RibPeer* Rib::State::peer(const base::IpAddress& address) const {
  auto it = by_address.find(address);
  return it == by_address.end() ? nullptr : peers[it->second].get();
}

// Gathers the router id and each distinct cluster id of the route reflector clients. looped
// searches this list for every iBGP path, so it has to be rebuilt when a client is added, removed
// or given another cluster id.
void Rib::State::rebuild_cluster_ids() {
  cluster_ids = {config.router_id};
  for (const auto& p : peers)
    if (p && p->rr_client && std::find(cluster_ids.begin(), cluster_ids.end(), p->cluster_id) == cluster_ids.end())
      cluster_ids.push_back(p->cluster_id);
}

// An eBGP peer's path is judged by the AS path alone; the reflection attributes count for iBGP.
// There a path loops when this router originated it or when its cluster list names one of our
// clusters.
bool Rib::State::looped(const RibPeer& peer, const Attributes& a) const {
  if (peer.ebgp) return a.as_path && a.as_path->contains(config.asn);
  if (a.originator_id && a.originator_id->is_v4() && a.originator_id->v4_value() == config.router_id) return true;
  for (auto id : a.cluster_list)
    if (std::find(cluster_ids.begin(), cluster_ids.end(), id) != cluster_ids.end()) return true;
  return false;
}

// Null stands for a refused path. A path that policy leaves alone comes back as the very ref
// received, which lets set_accepted tell as_received from modified by comparing pointers.
AttributeRef Rib::State::import(const RibPeer& peer, std::size_t slot, const Nlri& nlri,
                                const AttributeRef& received, bool is_looped, bool trivial) {
  if (is_looped) return nullptr;
  if (trivial) return received;
  PolicySubject subject{kFamilies[slot], &nlri, &peer.address, &peer.local_address};
  std::optional<Attributes> changed;
  if (policy->evaluate_import(subject, *received, changed) == Verdict::reject) return nullptr;
  return changed ? attributes.intern(std::move(*changed)) : received;
}

// Moves one path from its old import outcome to the new one. The candidate at pos must already
// hold the new received set but still the old outcome, because the counter and the modified set
// are undone from that. Going from as_received to modified takes one off accepted, puts one back
// and stores the set; going from modified to rejected takes one off and erases the stored set.
template <typename K>
void Rib::State::set_accepted(RibPeer& peer, std::size_t slot, const K& key, CandidateList& list,
                              std::uint32_t pos, AttributeRef accepted) {
  const Candidate c = list[pos];
  const Import now = !accepted                      ? Import::rejected
                     : accepted.get() == c.received ? Import::as_received
                                                    : Import::modified;
  if (c.import != Import::rejected) --peer.accepted[slot];
  if (now != Import::rejected) ++peer.accepted[slot];
  // The candidate records just the outcome; the rewritten attributes live here, keyed by
  // destination, for as long as the outcome is modified.
  auto& sets = peer.modified.template at<K>(slot).sets;
  if (now == Import::modified)
    sets.insert_or_assign(key, std::move(accepted));
  else if (c.import == Import::modified)
    sets.erase(key);
  list.set_import(pos, now);
}

// A non-null judged is an outcome already reached for the whole attribute set, and it may point to
// a null ref, which means rejected. Without it the path is judged here, unless trivial policy and
// no loop let the received set through unchanged.
template <typename K>
void Rib::State::announce(RibPeer& peer, std::size_t slot, const K& key, const AttributeRef& received,
                          bool is_looped, bool trivial, std::uint32_t now, const AttributeRef* judged) {
  AttributeRef accepted = judged                  ? *judged
                          : trivial && !is_looped ? received
                                                  : import(peer, slot, Nlri{key}, received, is_looped, trivial);
  change_paths<K>(slot, loc.at<K>(slot).destinations.insert(key), [&](CandidateList& c) {
    std::uint32_t pos = c.find(peer.id);
    if (pos == c.size()) {
      // A new path enters as rejected, so that set_accepted has no earlier count to take back.
      c.push_back(received, now, peer.id, Import::rejected);
      ++peer.received[slot];
    } else {
      // The old outcome stays on the replaced path until set_accepted has undone its count and its
      // modified set.
      c.replace(pos, received, now, c[pos].import);
    }
    set_accepted(peer, slot, key, c, pos, std::move(accepted));
  });
}

template <typename K>
void Rib::State::withdraw(RibPeer& peer, std::size_t slot, const K& key) {
  // Looked up rather than inserted: withdrawing an unknown destination must not create an empty
  // one.
  const DestIndex index = loc.at<K>(slot).destinations.find(key);
  if (index == kNoDest) return;
  change_paths<K>(slot, index, [&](CandidateList& c) {
    const std::uint32_t pos = c.find(peer.id);
    if (pos == c.size()) return;
    // Rejecting the path before it is erased takes it out of the accepted count and drops its
    // modified set; after the erase its old outcome would be gone.
    set_accepted(peer, slot, key, c, pos, nullptr);
    c.erase(pos);
    --peer.received[slot];
  });
}

// Local paths have no peer to ask, so they compete under our own router id.
bool Rib::State::better(const Attributes* a, SourceId a_source, const Attributes* b, SourceId b_source) const {
  auto candidate = [&](const Attributes* attributes, SourceId source) {
    PathCandidate out;
    out.attributes = attributes;
    out.local = source == kLocalSource;
    if (const RibPeer* p = out.local ? nullptr : peer(source)) {
      out.ebgp = p->ebgp;
      out.peer_router_id = base::IpAddress::v4(p->router_id);
      out.peer_address = p->address;
    } else {
      out.peer_router_id = base::IpAddress::v4(config.router_id);
    }
    return out;
  };
  return compare_paths(candidate(a, a_source), candidate(b, b_source)).first_wins;
}

// Restores the rule that the best eligible path stands at the front of the list, and marks the
// destination for the next flush if the best differs from before. The caller must take before
// ahead of its change. The swap moves candidates, so a position found earlier no longer holds
// afterwards.
template <typename K>
void Rib::State::reselect(std::size_t slot, DestIndex index, const Best& before) {
  auto& table = loc.at<K>(slot);
  auto& record = table.destinations[index];
  CandidateList& c = record.candidates;
  if (c.size() > 1) {
    // The list size stands for none found yet. If it is still there after the loop, no path is
    // eligible and the order is left alone.
    std::uint32_t best = c.size();
    Best chosen;
    for (std::uint32_t i = 0; i < c.size(); ++i) {
      const Candidate ci = c[i];
      if (!ci.eligible()) continue;
      const Attributes* a = accepted_of(slot, record.key, ci);
      // The first eligible path is taken without a comparison, as chosen has no attributes yet.
      // Each later one is measured against the winner so far.
      if (best == c.size() || !better(chosen.attributes, chosen.source, a, ci.source)) {
        best = i;
        chosen = {a, ci.source};
      }
    }
    if (best != c.size()) c.swap(0, best);
  }
  // An emptied destination is marked too, so that the flush lets it go.
  if (c.empty() || best_of(slot, record) != before) mark_dirty(table, index);
}

// Adds, replaces or removes a local path: a null old adds, a null now removes. Local paths share
// one source id, so old is matched by its attribute pointer as well, and several can stand at one
// destination. No import policy or peer counter applies to them.
template <typename K>
void Rib::State::set_local(std::size_t slot, const K& key, const Attributes* old, AttributeRef now) {
  auto& table = loc.at<K>(slot);
  const DestIndex index = now ? table.destinations.insert(key) : table.destinations.find(key);
  if (index == kNoDest) return;
  change_paths<K>(slot, index, [&](CandidateList& c) {
    const std::uint32_t pos = old ? c.find(kLocalSource, old) : c.size();
    if (!now) {
      if (pos != c.size()) c.erase(pos);
    } else if (pos != c.size()) {
      c.replace(pos, std::move(now), 0, Import::as_received);
    } else {
      c.push_back(std::move(now), 0, kLocalSource, Import::as_received);
    }
  });
}

// The template's body is in this file, so these instantiations are what callers elsewhere link to.
template void Rib::State::set_local<PrefixKey>(std::size_t, const PrefixKey&, const Attributes*, AttributeRef);
template void Rib::State::set_local<FlowSpecNlri>(std::size_t, const FlowSpecNlri&, const Attributes*,
                                                  AttributeRef);

// Withdrawals are applied before announcements, so a prefix named in both ends up announced.
// Families without a slot are passed over.
void Rib::State::apply_update(RibPeer& peer, const ReceivedRoutes& update) {
  const std::size_t v4 = family_slot(kIpv4Unicast);
  auto withdraw_reach = [&](const Reach& reach) {
    std::size_t slot = family_slot(reach.family);
    if (slot == kFamilyCount) return;
    for (const auto& p : reach.prefixes) withdraw(peer, slot, p);
    for (const auto& f : reach.flows) withdraw(peer, slot, f);
  };
  for (const auto& p : update.withdrawn) withdraw(peer, v4, p);
  if (update.mp_unreach) withdraw_reach(*update.mp_unreach);
  if (!update.announces()) return;
  // The routes of such an update are removed as if withdrawn, which also takes away any older path
  // the peer had for them. Its attributes are not read.
  if (update.treat_as_withdraw) {
    for (const auto& p : update.nlri) withdraw(peer, v4, p);
    if (update.mp_reach) withdraw_reach(*update.mp_reach);
    return;
  }
  const AttributeRef& received = update.attributes;
  bool is_looped = looped(peer, *received);
  bool trivial = policy == nullptr || policy->import_is_trivial(&peer.address);
  auto now = learned_now();
  // Policy that can't tell the prefixes of one set apart judges the set once per family.
  const bool per_set = !trivial && !is_looped && !policy->import_reads_nlri(&peer.address);
  auto announce_all = [&](std::size_t slot, const auto& keys) {
    if (keys.empty()) return;
    std::optional<AttributeRef> judged;
    // The first key stands in for all: 500 prefixes under one set cost one policy evaluation. A
    // rejection still fills the optional, with a null ref, so announce gets a pointer and does not
    // judge again.
    if (per_set) judged = import(peer, slot, Nlri{keys.front()}, received, false, false);
    for (const auto& k : keys) announce(peer, slot, k, received, is_looped, trivial, now, judged ? &*judged : nullptr);
  };
  announce_all(v4, update.nlri);
  if (update.mp_reach) {
    std::size_t slot = family_slot(update.mp_reach->family);
    if (slot == kFamilyCount) return;
    announce_all(slot, update.mp_reach->prefixes);
    announce_all(slot, update.mp_reach->flows);
  }
}

void Rib::State::session_down(RibPeer& peer) {
  for_each_path_of(peer, [&](std::size_t slot, DestIndex index, auto& record, std::uint32_t pos) {
    using K = typename std::decay_t<decltype(record.key)>;
    // The paths are erased without set_accepted; the counters and modified sets are cleared as a
    // whole after the walk instead.
    change_paths<K>(slot, index, [&](CandidateList& c) { c.erase(pos); });
  });
  peer.received = {};
  peer.accepted = {};
  for_each_family(peer.modified, [](std::size_t, auto& m) { m.sets.clear(); });
  for_each_family(peer.pending, [](std::size_t, auto& p) { p.keys.clear(); });
  leave_class(peer);
  peer.end_of_rib_due = false;
  peer.up = false;
  peer.send = nullptr;
  peer.backlog = nullptr;
  peer.carries = {};
}

// Judges again the peer's stored paths at indexes from up to, but not including, to. With judged
// given, each received set is evaluated once and its outcome shared; the caller must clear it when
// policy changes.
template <typename K>
void Rib::State::soft_reset_in_range(RibPeer& peer, std::size_t slot, LocTable<K>& table, DestIndex from,
                                     DestIndex to, bool trivial, JudgedSets* judged) {
  table.destinations.for_range(from, to, [&](DestIndex index, const DestinationRecord<K>& record) {
    const std::uint32_t pos = record.candidates.find(peer.id);
    if (pos == record.candidates.size()) return;
    const Candidate c = record.candidates[pos];
    // One look into the modified sets serves the comparison and the update.
    auto& sets = peer.modified.template at<K>(slot).sets;
    auto it = c.import == Import::modified ? sets.find(record.key) : sets.end();
    // The attributes in force until now, null for a rejected path.
    const Attributes* old = c.import == Import::as_received             ? c.received
                            : c.import == Import::modified && it != sets.end() ? it->second.get()
                                                                           : nullptr;
    // A set judged before is only compared: its ref is taken when it is kept.
    AttributeRef now;
    const AttributeRef* outcome_ref = &now;
    if (judged == nullptr) {
      now = import(peer, slot, Nlri{record.key}, AttributeRef::retain(c.received), looped(peer, *c.received), trivial);
    } else if (auto hit = judged->find(c.received); hit != judged->end()) {
      outcome_ref = &hit->second;
    } else {
      auto made = judged->emplace(
          c.received,
          import(peer, slot, Nlri{record.key}, AttributeRef::retain(c.received), looped(peer, *c.received), trivial));
      outcome_ref = &made.first->second;
    }
    // Comparing pointers is enough to spot an unchanged outcome, and it ends here before a ref is
    // taken or a destination marked.
    if (outcome_ref->get() == old) return;
    if (outcome_ref != &now) now = *outcome_ref;
    // With rivals the new outcome may change which path is best, so the full reselection is
    // needed.
    if (record.candidates.size() > 1) {
      change_paths<K>(slot, index,
                      [&](CandidateList& list) { set_accepted(peer, slot, record.key, list, pos, std::move(now)); });
      return;
    }
    // The only path: it is the best before and after, when eligible.
    const Best before = c.eligible() ? Best{old, c.source} : Best{};
    // Keeps the old set alive while before points to it, since the update of the modified sets
    // below may release its last ref.
    const AttributeRef held = AttributeRef::retain(old);
    const Import outcome = !now ? Import::rejected : now.get() == c.received ? Import::as_received : Import::modified;
    // Read before now is moved away below.
    const Best after = now ? Best{now.get(), c.source} : Best{};
    // The same bookkeeping as set_accepted, done with the iterator already at hand; a change to
    // one must be made in both.
    if (c.import != Import::rejected) --peer.accepted[slot];
    if (outcome != Import::rejected) ++peer.accepted[slot];
    if (outcome == Import::modified) {
      if (it != sets.end())
        it->second = std::move(now);
      else
        sets.insert_or_assign(record.key, std::move(now));
    } else if (it != sets.end()) {
      sets.erase(it);
    }
    auto& table_record = table.destinations[index];
    table_record.candidates.set_import(pos, outcome);
    if (after != before) mark_dirty(table, index);
  });
}

void Rib::State::soft_reset_in(RibPeer& peer, std::atomic<bool>* asked_again) {
  // The walk goes over the families' index ranges in steps; between steps
  // it looks for a new request.
  constexpr DestIndex kStep = 4096;
  struct Range {
    std::size_t slot;
    DestIndex from, to;
  };
  std::vector<Range> ranges;
  for_each_family(loc, [&](std::size_t slot, auto& table) {
    if (peer.received[slot] == 0) return;
    const DestIndex end = table.destinations.index_end();
    // An index end of 10000 gives the ranges 0 to 4096, 4096 to 8192 and 8192 to 10000, each
    // without its end.
    for (DestIndex from = 0; from < end; from += std::min(kStep, end - from))
      ranges.push_back({slot, from, std::min<DestIndex>(end, from + kStep)});
  });
  // Policy that can't tell the prefixes of one set apart judges each set once per family.
  bool trivial = false, per_set = false;
  std::array<JudgedSets, kFamilyCount> judged;
  auto read_policy = [&] {
    trivial = policy == nullptr || policy->import_is_trivial(&peer.address);
    per_set = !trivial && !policy->import_reads_nlri(&peer.address);
    // The outcomes kept so far belong to the policy just replaced.
    for (auto& j : judged) j.clear();
  };
  read_policy();
  // Round and round: a request seen after a step asks for every step again,
  // the one just done last.
  std::size_t left = ranges.size();
  for (std::size_t at = 0; left > 0; at = (at + 1) % ranges.size(), --left) {
    const Range& r = ranges[at];
    JudgedSets* sets = per_set ? &judged[r.slot] : nullptr;
    if (is_flowspec(kFamilies[r.slot]))
      soft_reset_in_range(peer, r.slot, loc.flows[r.slot], r.from, r.to, trivial, sets);
    else
      soft_reset_in_range(peer, r.slot, loc.prefixes[r.slot], r.from, r.to, trivial, sets);
    // The flag is cleared before policy is read, so a request arriving in between is seen after
    // the next step rather than lost. With 5 ranges and a request seen after range 2, left becomes
    // 6, drops to 5, and the walk covers 3, 4, 0, 1 and 2.
    if (asked_again && asked_again->exchange(false)) {
      left = ranges.size() + 1;  // this step's decrement included
      read_policy();
    }
  }
}

}  // namespace cvbgp::speaker::rib
