#include "routerbgp/intent.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace cvbgp::routerbgp {
namespace {

void append_new(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

template <typename T, typename Pred>
const T* find_first(const std::vector<T>& list, Pred pred) {
  auto it = std::find_if(list.begin(), list.end(), pred);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

bool is_managed_group(std::string_view group) {
  return std::find(std::begin(kManagedGroups), std::end(kManagedGroups), group) != std::end(kManagedGroups);
}

bool RetiredSet::is_empty() const {
  return neighbors.empty() && policies.empty() && prefix_lists.empty() && as_paths.empty() && discards.empty();
}

bool is_empty(const std::optional<RetiredSet>& retired) { return !retired || retired->is_empty(); }

void RetiredSet::add_neighbor(const std::string& group, const std::string& address) {
  append_new(neighbors[group], address);
}

std::string Upstream::export_policy_v4() const {
  return external_policy_v4.empty() ? policy_name + "-EXPORT" : external_policy_v4;
}

std::string Upstream::export_policy_v6() const {
  return external_policy_v6.empty() ? policy_name + "-EXPORT-6" : external_policy_v6;
}

std::string Peer::effective_description() const { return description.empty() ? name : description; }

std::string Peer::effective_export_mode() const {
  if (!export_mode.empty()) return export_mode;
  return is_peer() ? "peer" : "full";
}

std::string Peer::group() const { return is_peer() ? "PEERS" : "CUSTOMERS"; }
std::string Peer::group6() const { return is_peer() ? "PEERS-6" : "CUSTOMERS-6"; }
std::string Peer::import_policy_name() const { return fmt::format("AS-{}-IMPORT", asn); }
std::string Peer::import_policy_name6() const { return fmt::format("AS-{}-IMPORT-6", asn); }
std::string Peer::prefix_list_name() const { return fmt::format("AS-{}", asn); }
std::string Peer::prefix_list_name6() const { return fmt::format("AS-{}-6", asn); }

void Intent::sort_stable() {
  std::sort(prefix_lists.begin(), prefix_lists.end(),
            [](const PrefixList& a, const PrefixList& b) { return a.name < b.name; });
  std::sort(upstreams.begin(), upstreams.end(),
            [](const Upstream& a, const Upstream& b) { return a.policy_name < b.policy_name; });
  std::sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.asn < b.asn; });
}

std::vector<std::string> Intent::originated_prefixes() const {
  std::set<std::string> seen;
  for (const auto& list : prefix_lists) {
    if (!list.advertise) continue;
    seen.insert(list.prefixes.begin(), list.prefixes.end());
  }
  return {seen.begin(), seen.end()};
}

void Intent::retire_peer(const Peer& peer) {
  if (!retired) retired.emplace();
  for (const auto& a : peer.neighbors_v4) retired->add_neighbor(peer.group(), a);
  for (const auto& a : peer.neighbors_v6) retired->add_neighbor(peer.group6(), a);
  if (!peer.import_v4.empty() || !peer.neighbors_v4.empty()) {
    append_new(retired->policies, peer.import_policy_name());
    append_new(retired->prefix_lists, peer.prefix_list_name());
  }
  if (!peer.import_v6.empty() || !peer.neighbors_v6.empty()) {
    append_new(retired->policies, peer.import_policy_name6());
    append_new(retired->prefix_lists, peer.prefix_list_name6());
  }
}

void Intent::retire_upstream(const Upstream& upstream) {
  if (!retired) retired.emplace();
  if (!upstream.neighbor_v4.empty()) retired->add_neighbor("UPSTREAM", upstream.neighbor_v4);
  if (!upstream.neighbor_v6.empty()) retired->add_neighbor("UPSTREAM6", upstream.neighbor_v6);
  if (!upstream.neighbor_v4.empty() && upstream.external_policy_v4.empty())
    append_new(retired->policies, upstream.policy_name + "-EXPORT");
  if (!upstream.neighbor_v6.empty() && upstream.external_policy_v6.empty())
    append_new(retired->policies, upstream.policy_name + "-EXPORT-6");
  for (const auto& rule : upstream.prepends) append_new(retired->as_paths, rule.name);
}

const Peer* Intent::find_peer(std::string_view id) const {
  return find_first(peers, [&](const Peer& p) { return p.id == id; });
}
const Upstream* Intent::find_upstream(std::string_view id) const {
  return find_first(upstreams, [&](const Upstream& u) { return u.id == id; });
}
const Upstream* Intent::find_upstream_by_asn(std::uint32_t asn) const {
  return find_first(upstreams, [&](const Upstream& u) { return u.peer_asn == asn; });
}
const Peer* Intent::find_peer_by_asn(std::uint32_t asn) const {
  return find_first(peers, [&](const Peer& p) { return p.asn == asn; });
}
const PrefixList* Intent::find_prefix_list(std::string_view name) const {
  return find_first(prefix_lists, [&](const PrefixList& l) { return l.name == name; });
}

}  // namespace cvbgp::routerbgp
