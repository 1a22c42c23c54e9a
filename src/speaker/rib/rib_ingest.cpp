// Received routes into the destination tables, judged by import policy.
#include <algorithm>

#include "speaker/rib/decision.hpp"
#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {

RibPeer* Rib::State::peer(const base::IpAddress& address) const {
  auto it = by_address.find(address);
  return it == by_address.end() ? nullptr : peers[it->second].get();
}

void Rib::State::rebuild_cluster_ids() {
  cluster_ids = {config.router_id};
  for (const auto& p : peers)
    if (p && p->rr_client && std::find(cluster_ids.begin(), cluster_ids.end(), p->cluster_id) == cluster_ids.end())
      cluster_ids.push_back(p->cluster_id);
}

bool Rib::State::looped(const RibPeer& peer, const Attributes& a) const {
  if (peer.ebgp) return a.as_path && a.as_path->contains(config.asn);
  if (a.originator_id && a.originator_id->is_v4() && a.originator_id->v4_value() == config.router_id) return true;
  for (auto id : a.cluster_list)
    if (std::find(cluster_ids.begin(), cluster_ids.end(), id) != cluster_ids.end()) return true;
  return false;
}

AttributeRef Rib::State::import(const RibPeer& peer, std::size_t slot, const Nlri& nlri,
                                const AttributeRef& received, bool is_looped, bool trivial) {
  if (is_looped) return nullptr;
  if (trivial) return received;
  PolicySubject subject{kFamilies[slot], &nlri, &peer.address, &peer.local_address};
  std::optional<Attributes> changed;
  if (policy->evaluate_import(subject, *received, changed) == Verdict::reject) return nullptr;
  return changed ? attributes.intern(std::move(*changed)) : received;
}

template <typename K>
void Rib::State::set_accepted(RibPeer& peer, std::size_t slot, const K& key, CandidateList& list,
                              std::uint32_t pos, AttributeRef accepted) {
  const Candidate c = list[pos];
  const Import now = !accepted                      ? Import::rejected
                     : accepted.get() == c.received ? Import::as_received
                                                    : Import::modified;
  if (c.import != Import::rejected) --peer.accepted[slot];
  if (now != Import::rejected) ++peer.accepted[slot];
  auto& sets = peer.modified.template at<K>(slot).sets;
  if (now == Import::modified)
    sets.insert_or_assign(key, std::move(accepted));
  else if (c.import == Import::modified)
    sets.erase(key);
  list.set_import(pos, now);
}

template <typename K>
void Rib::State::announce(RibPeer& peer, std::size_t slot, const K& key, const AttributeRef& received,
                          bool is_looped, bool trivial, std::uint32_t now) {
  AttributeRef accepted =
      trivial && !is_looped ? received : import(peer, slot, Nlri{key}, received, is_looped, trivial);
  change_paths<K>(slot, loc.at<K>(slot).destinations.insert(key), [&](CandidateList& c) {
    std::uint32_t pos = c.find(peer.id);
    if (pos == c.size()) {
      c.push_back(received, now, peer.id, Import::rejected);
      ++peer.received[slot];
    } else {
      c.replace(pos, received, now, c[pos].import);
    }
    set_accepted(peer, slot, key, c, pos, std::move(accepted));
  });
}

template <typename K>
void Rib::State::withdraw(RibPeer& peer, std::size_t slot, const K& key) {
  const DestIndex index = loc.at<K>(slot).destinations.find(key);
  if (index == kNoDest) return;
  change_paths<K>(slot, index, [&](CandidateList& c) {
    const std::uint32_t pos = c.find(peer.id);
    if (pos == c.size()) return;
    set_accepted(peer, slot, key, c, pos, nullptr);
    c.erase(pos);
    --peer.received[slot];
  });
}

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

template <typename K>
void Rib::State::reselect(std::size_t slot, DestIndex index, const Best& before) {
  auto& table = loc.at<K>(slot);
  auto& record = table.destinations[index];
  CandidateList& c = record.candidates;
  if (c.size() > 1) {
    std::uint32_t best = c.size();
    Best chosen;
    for (std::uint32_t i = 0; i < c.size(); ++i) {
      const Candidate ci = c[i];
      if (!ci.eligible()) continue;
      const Attributes* a = accepted_of(slot, record.key, ci);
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

template void Rib::State::set_local<PrefixKey>(std::size_t, const PrefixKey&, const Attributes*, AttributeRef);
template void Rib::State::set_local<FlowSpecNlri>(std::size_t, const FlowSpecNlri&, const Attributes*,
                                                  AttributeRef);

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
  if (update.treat_as_withdraw) {
    for (const auto& p : update.nlri) withdraw(peer, v4, p);
    if (update.mp_reach) withdraw_reach(*update.mp_reach);
    return;
  }
  const AttributeRef& received = update.attributes;
  bool is_looped = looped(peer, *received);
  bool trivial = policy == nullptr || policy->import_is_trivial(&peer.address);
  auto now = learned_now();
  for (const auto& p : update.nlri) announce(peer, v4, p, received, is_looped, trivial, now);
  if (update.mp_reach) {
    std::size_t slot = family_slot(update.mp_reach->family);
    if (slot == kFamilyCount) return;
    for (const auto& p : update.mp_reach->prefixes) announce(peer, slot, p, received, is_looped, trivial, now);
    for (const auto& f : update.mp_reach->flows) announce(peer, slot, f, received, is_looped, trivial, now);
  }
}

void Rib::State::session_down(RibPeer& peer) {
  for_each_path_of(peer, [&](std::size_t slot, DestIndex index, auto& record, std::uint32_t pos) {
    using K = typename std::decay_t<decltype(record.key)>;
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

void Rib::State::soft_reset_in(RibPeer& peer) {
  bool trivial = policy == nullptr || policy->import_is_trivial(&peer.address);
  for_each_path_of(peer, [&](std::size_t slot, DestIndex index, auto& record, std::uint32_t pos) {
    using K = typename std::decay_t<decltype(record.key)>;
    const Candidate c = record.candidates[pos];
    AttributeRef now =
        import(peer, slot, Nlri{record.key}, AttributeRef::retain(c.received), looped(peer, *c.received), trivial);
    if (now.get() == accepted_of(slot, record.key, c)) return;
    change_paths<K>(slot, index,
                    [&](CandidateList& list) { set_accepted(peer, slot, record.key, list, pos, std::move(now)); });
  });
}

}  // namespace cvbgp::speaker::rib
