// The best-path decision between two paths to one destination.
//
// Every next hop counts as reachable (a pure control plane), so the order is:
//   1. higher LOCAL_PREF (absent: 100)
//   2. shorter AS_PATH (a SET counts 1, confederation segments 0)
//   3. lower ORIGIN (IGP < EGP < INCOMPLETE)
//   4. lower MED, only between paths from the same neighbouring AS (absent: 0)
//   5. eBGP over iBGP (a locally originated path counts as iBGP)
//   6. lower router id, the ORIGINATOR_ID standing in for it when present
//   7. shorter CLUSTER_LIST
//   8. lower peer address (a local path has none and sorts first)
//   9. lower next hop, so that local paths towards several targets stay ordered
// Equal on all of these means the same path.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/ip.hpp"
#include "speaker/codec/attributes.hpp"

namespace cvbgp::speaker {

struct PathCandidate {
  const Attributes* attributes = nullptr;
  bool local = false;  // originated by this speaker
  bool ebgp = false;   // learned from a peer in another AS
  base::IpAddress peer_router_id;  // the BGP identifier of the peer it came from
  base::IpAddress peer_address;    // unspecified for a local path
};

enum class DecisionReason : std::uint8_t {
  local_pref,
  as_path_length,
  origin,
  med,
  ebgp_over_ibgp,
  router_id,
  cluster_list_length,
  peer_address,
  next_hop,
  equal,
};

// "local-pref", "as-path-length", ...
std::string_view decision_reason_name(DecisionReason reason);

struct Decision {
  bool first_wins = true;  // on `equal` too
  DecisionReason reason = DecisionReason::equal;
};

Decision compare_paths(const PathCandidate& a, const PathCandidate& b);

}  // namespace cvbgp::speaker
