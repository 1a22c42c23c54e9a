#include "speaker/session/received_prefixes.hpp"

namespace cvbgp::speaker::session {

void ReceivedPrefixes::add(const Reach& reach) {
  auto& t = tables_[reach.family];
  t.prefixes.insert(reach.prefixes.begin(), reach.prefixes.end());
  t.flows.insert(reach.flows.begin(), reach.flows.end());
}

void ReceivedPrefixes::remove(const Reach& reach) {
  auto it = tables_.find(reach.family);
  if (it == tables_.end()) return;
  for (const auto& p : reach.prefixes) it->second.prefixes.erase(p);
  for (const auto& f : reach.flows) it->second.flows.erase(f);
}

void ReceivedPrefixes::apply(const Update& update) {
  remove(Reach{kIpv4Unicast, update.withdrawn, {}});
  if (update.mp_unreach) remove(*update.mp_unreach);
  Reach v4{kIpv4Unicast, update.nlri, {}};
  if (update.treat_as_withdraw) {
    remove(v4);
    if (update.mp_reach) remove(*update.mp_reach);
    return;
  }
  if (!v4.empty()) add(v4);
  if (update.mp_reach) add(*update.mp_reach);
}

void ReceivedPrefixes::clear() { tables_.clear(); }

std::uint64_t ReceivedPrefixes::count(Family family) const {
  auto it = tables_.find(family);
  return it == tables_.end() ? 0 : it->second.size();
}

std::uint64_t ReceivedPrefixes::total() const {
  std::uint64_t n = 0;
  for (const auto& [family, table] : tables_) n += table.size();
  return n;
}

std::map<Family, std::uint64_t> ReceivedPrefixes::counts() const {
  std::map<Family, std::uint64_t> out;
  for (const auto& [family, table] : tables_) out[family] = table.size();
  return out;
}

}  // namespace cvbgp::speaker::session
