#include "speaker/rib/decision.hpp"

namespace cvbgp::speaker {

namespace {

constexpr std::uint32_t kDefaultLocalPref = 100;

std::uint32_t local_pref(const Attributes& a) { return a.local_pref.value_or(kDefaultLocalPref); }

std::size_t path_length(const Attributes& a) { return a.as_path ? a.as_path->length() : 0; }

int origin_rank(const Attributes& a) { return static_cast<int>(a.origin.value_or(Origin::incomplete)); }

// The neighbouring AS a path came through; 0 for an empty path (local or iBGP-originated).
std::uint32_t neighbour_as(const Attributes& a) { return a.as_path ? a.as_path->first_as().value_or(0) : 0; }

base::IpAddress effective_router_id(const PathCandidate& c) {
  return c.attributes->originator_id.value_or(c.peer_router_id);
}

base::IpAddress next_hop(const PathCandidate& c) {
  bool v6 = c.attributes->mp_next_hop && c.attributes->mp_next_hop->is_v6();
  return c.attributes->next_hop_for(v6).value_or(base::IpAddress());
}

template <typename T>
bool differ(const T& x, const T& y, bool lower_wins, DecisionReason reason, Decision& out) {
  if (x == y) return false;
  out.first_wins = lower_wins ? x < y : y < x;
  out.reason = reason;
  return true;
}

}  // namespace

std::string_view decision_reason_name(DecisionReason reason) {
  switch (reason) {
    case DecisionReason::local_pref: return "local-pref";
    case DecisionReason::as_path_length: return "as-path-length";
    case DecisionReason::origin: return "origin";
    case DecisionReason::med: return "med";
    case DecisionReason::ebgp_over_ibgp: return "ebgp-over-ibgp";
    case DecisionReason::router_id: return "router-id";
    case DecisionReason::cluster_list_length: return "cluster-list-length";
    case DecisionReason::peer_address: return "peer-address";
    case DecisionReason::next_hop: return "next-hop";
    case DecisionReason::equal: return "equal";
  }
  return "equal";
}

Decision compare_paths(const PathCandidate& a, const PathCandidate& b) {
  const Attributes& x = *a.attributes;
  const Attributes& y = *b.attributes;
  Decision d;
  if (differ(local_pref(x), local_pref(y), false, DecisionReason::local_pref, d)) return d;
  if (differ(path_length(x), path_length(y), true, DecisionReason::as_path_length, d)) return d;
  if (differ(origin_rank(x), origin_rank(y), true, DecisionReason::origin, d)) return d;
  if (neighbour_as(x) == neighbour_as(y) &&
      differ(x.med.value_or(0), y.med.value_or(0), true, DecisionReason::med, d))
    return d;
  if (differ(a.ebgp ? 0 : 1, b.ebgp ? 0 : 1, true, DecisionReason::ebgp_over_ibgp, d)) return d;
  if (differ(effective_router_id(a), effective_router_id(b), true, DecisionReason::router_id, d)) return d;
  if (differ(x.cluster_list.size(), y.cluster_list.size(), true, DecisionReason::cluster_list_length, d)) return d;
  // A local path has no peer: it sorts before every learned one.
  auto peer_key = [](const PathCandidate& c) { return std::make_pair(c.local ? 0 : 1, c.peer_address); };
  if (differ(peer_key(a), peer_key(b), true, DecisionReason::peer_address, d)) return d;
  if (differ(next_hop(a), next_hop(b), true, DecisionReason::next_hop, d)) return d;
  return d;
}

}  // namespace cvbgp::speaker
