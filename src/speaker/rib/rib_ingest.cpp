// Received routes into the Adj-RIB-In, through import policy into the Loc-RIB.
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
void Rib::State::announce(RibPeer& peer, std::size_t slot, const K& key, const AttributeRef& received,
                          bool is_looped, bool trivial, std::uint32_t now) {
  auto& table = peer.tables.at<K>(slot);
  auto [it, inserted] = table.in.try_emplace(key);
  InEntry& entry = it->second;
  // Held until the Loc-RIB no longer points at it.
  AttributeRef before = AttributeRef::retain(table.accepted_of(key, entry));
  entry.received = received;
  entry.learned = now;
  table.set_accepted(key, entry,
                     trivial && !is_looped ? received : import(peer, slot, Nlri{key}, received, is_looped, trivial));
  set_candidate(slot, key, peer.id, before.get(), table.accepted_of(key, entry));
}

template <typename K>
void Rib::State::withdraw(RibPeer& peer, std::size_t slot, const K& key) {
  auto& table = peer.tables.at<K>(slot);
  auto it = table.in.find(key);
  if (it == table.in.end()) return;
  AttributeRef before = AttributeRef::retain(table.accepted_of(key, it->second));
  table.erase(it);
  if (before) set_candidate<K>(slot, key, peer.id, before.get(), nullptr);
}

bool Rib::State::better(const Candidate& a, const Candidate& b) const {
  auto candidate = [&](const Candidate& c) {
    PathCandidate out;
    out.attributes = c.attributes;
    out.local = c.source == kLocalSource;
    if (const RibPeer* p = out.local ? nullptr : peer(c.source)) {
      out.ebgp = p->ebgp;
      out.peer_router_id = base::IpAddress::v4(p->router_id);
      out.peer_address = p->address;
    } else {
      out.peer_router_id = base::IpAddress::v4(config.router_id);
    }
    return out;
  };
  return compare_paths(candidate(a), candidate(b)).first_wins;
}

template <typename K>
void Rib::State::set_candidate(std::size_t slot, const K& key, SourceId source, const Attributes* old,
                               const Attributes* now) {
  if (old == nullptr && now == nullptr) return;
  auto& table = loc.at<K>(slot);
  auto& dests = table.destinations;
  auto it = dests.find(key);
  if (it == dests.end()) {
    if (now == nullptr) return;
    it = dests.try_emplace(key).first;
  }
  CandidateList& c = it->second;
  Candidate best_before = c.empty() ? Candidate{} : c.front();
  std::uint32_t pos = 0;
  while (pos < c.size() && !(c[pos].source == source && (source != kLocalSource || c[pos].attributes == old))) ++pos;
  if (now == nullptr) {
    if (pos == c.size()) return;
    c.erase(pos);
  } else if (pos != c.size()) {
    c.set_attributes(pos, now);
  } else {
    c.push_back({now, source});
  }
  if (c.empty()) {
    dests.erase(it);
    table.dirty.push_back(key);
    return;
  }
  if (c.size() > 1) {
    std::uint32_t best = 0;
    for (std::uint32_t i = 1; i < c.size(); ++i)
      if (!better(c[best], c[i])) best = i;
    c.swap(0, best);
  }
  if (c.front().source != best_before.source || c.front().attributes != best_before.attributes)
    table.dirty.push_back(key);
}

template void Rib::State::set_candidate<PrefixKey>(std::size_t, const PrefixKey&, SourceId, const Attributes*,
                                                   const Attributes*);
template void Rib::State::set_candidate<FlowSpecNlri>(std::size_t, const FlowSpecNlri&, SourceId,
                                                      const Attributes*, const Attributes*);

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
  for_each_family(peer.tables, [&](std::size_t slot, auto& table) {
    for (const auto& [key, entry] : table.in)
      if (auto* accepted = table.accepted_of(key, entry)) set_candidate(slot, key, peer.id, accepted, nullptr);
    table.in.clear();
    table.modified.clear();
    table.out.clear();
    table.accepted = 0;
  });
  for_each_family(peer.pending, [](std::size_t, auto& p) { p.keys.clear(); });
  peer.end_of_rib_due = false;
  peer.up = false;
  peer.send = nullptr;
  peer.backlog = nullptr;
  peer.carries = {};
}

void Rib::State::soft_reset_in(RibPeer& peer) {
  bool trivial = policy == nullptr || policy->import_is_trivial(&peer.address);
  for_each_family(peer.tables, [&](std::size_t slot, auto& table) {
    for (auto& [key, entry] : table.in) {
      AttributeRef now = import(peer, slot, Nlri{key}, entry.received, looped(peer, *entry.received), trivial);
      const Attributes* before = table.accepted_of(key, entry);
      if (now.get() == before) continue;
      AttributeRef held = AttributeRef::retain(before);
      table.set_accepted(key, entry, std::move(now));
      set_candidate(slot, key, peer.id, before, table.accepted_of(key, entry));
    }
  });
}

}  // namespace cvbgp::speaker::rib
