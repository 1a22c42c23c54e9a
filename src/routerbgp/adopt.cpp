#include "routerbgp/adopt.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvbgp::routerbgp {
namespace {

std::string export_mode_of(const std::vector<std::string>& exports) {
  for (const auto& e : exports) {
    if (e == "EXPORT-FULL") return "full";
    if (e == "PEER-EXPORT" || e == "PEER-EXPORT-6") return "peer";
    if (e == "EXPORT-DEFAULT" || e == "EXPORT-DEFAULT-V6") return "default";
    if (e == "EXPORT-PARTIAL") return "partial";
  }
  return {};
}

std::vector<ImportPrefix> imports_from(const LiveConfig& live, const std::string& list) {
  std::vector<ImportPrefix> out;
  auto it = live.prefix_lists.find(list);
  if (it == live.prefix_lists.end()) return out;
  for (const auto& entry : it->second) out.push_back({.prefix = entry, .max_len = 0, .source = "manual"});
  return out;
}

std::vector<std::string> addresses(const std::vector<const LiveNeighbor*>& neighbors) {
  std::vector<std::string> out;
  for (const auto* n : neighbors) out.push_back(n->ip);
  return out;
}

}  // namespace

std::vector<const LiveNeighbor*> live_managed_neighbors(const LiveConfig& live) {
  std::vector<const LiveNeighbor*> out;
  for (const auto& [key, n] : live.neighbors) out.push_back(&n);
  std::sort(out.begin(), out.end(), [](const LiveNeighbor* a, const LiveNeighbor* b) {
    return a->group != b->group ? a->group < b->group : a->ip < b->ip;
  });
  return out;
}

std::vector<const LiveNeighbor*> peers_with_asn(const LiveConfig& live, std::string_view group, std::uint32_t asn) {
  auto in_group = live.neighbors_in_group(group);
  std::erase_if(in_group, [&](const LiveNeighbor* n) { return n->peer_as != asn; });
  return in_group;
}

std::string peer_prefix_list_name(std::uint32_t asn, bool v6) { return v6 ? fmt::format("AS-{}-6", asn) : fmt::format("AS-{}", asn); }

std::string strip_export_suffix(std::string_view policy) {
  if (policy.ends_with("-6")) policy.remove_suffix(2);
  if (policy.ends_with("-EXPORT")) policy.remove_suffix(7);
  return std::string(policy);
}

std::optional<Upstream> adopt_upstream(const LiveConfig& live, std::uint32_t asn) {
  auto v4 = peers_with_asn(live, "UPSTREAM", asn);
  auto v6 = peers_with_asn(live, "UPSTREAM6", asn);
  if (v4.empty() && v6.empty()) return std::nullopt;

  Upstream u;
  u.peer_asn = asn;
  if (!v4.empty()) {
    const LiveNeighbor& n = *v4.front();
    u.neighbor_v4 = n.ip;
    u.enabled_v4 = !n.deactivated;
    u.md5_v4 = n.auth_key;
    u.description = n.description;
    if (!n.exports.empty()) {
      u.external_policy_v4 = n.exports.front();
      u.policy_name = strip_export_suffix(n.exports.front());
    }
  }
  if (!v6.empty()) {
    const LiveNeighbor& n = *v6.front();
    u.neighbor_v6 = n.ip;
    u.enabled_v6 = !n.deactivated;
    u.md5_v6 = n.auth_key;
    if (u.description.empty()) u.description = n.description;
    if (!n.exports.empty()) {
      u.external_policy_v6 = n.exports.front();
      if (u.policy_name.empty()) u.policy_name = strip_export_suffix(n.exports.front());
    }
  }
  u.name = u.description.empty() ? u.policy_name : u.description;
  if (u.policy_name.empty()) u.policy_name = "ADOPTED";
  return u;
}

std::vector<const LiveNeighbor*> peer_disagreement(const LiveConfig& live, std::uint32_t asn, std::string_view kind) {
  const bool is_peer = kind == "peer";
  auto all = peers_with_asn(live, is_peer ? "PEERS" : "CUSTOMERS", asn);
  auto v6 = peers_with_asn(live, is_peer ? "PEERS-6" : "CUSTOMERS-6", asn);
  all.insert(all.end(), v6.begin(), v6.end());
  const bool agree = std::ranges::all_of(all, [&](const LiveNeighbor* n) {
    return n->auth_key == all.front()->auth_key && n->deactivated == all.front()->deactivated;
  });
  if (agree) all.clear();
  return all;
}

std::optional<Peer> adopt_peer(const LiveConfig& live, std::uint32_t asn, std::string_view kind) {
  const bool is_peer = kind == "peer";
  auto v4 = peers_with_asn(live, is_peer ? "PEERS" : "CUSTOMERS", asn);
  auto v6 = peers_with_asn(live, is_peer ? "PEERS-6" : "CUSTOMERS-6", asn);
  if (v4.empty() && v6.empty()) return std::nullopt;

  Peer p;
  p.kind = is_peer ? "peer" : "customer";
  p.asn = asn;
  const LiveNeighbor& ref = v4.empty() ? *v6.front() : *v4.front();
  p.name = ref.description;
  p.description = ref.description;
  p.md5 = ref.auth_key;
  p.enabled = !ref.deactivated;
  p.export_mode = export_mode_of(ref.exports);
  p.neighbors_v4 = addresses(v4);
  p.neighbors_v6 = addresses(v6);
  p.import_v4 = imports_from(live, peer_prefix_list_name(asn, false));
  p.import_v6 = imports_from(live, peer_prefix_list_name(asn, true));
  return p;
}

}  // namespace cvbgp::routerbgp
