// One BGP session the daemon configures on its speaker, keyed by the
// neighbour's address. The JSON form is the admin API's peer body and answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "bgp/session_status.hpp"

namespace cvbgp::bgp {

// "internal", "customer", "upstream" or "peer"; the server tells only
// "internal" apart from the rest.
using PeerType = std::string;
inline constexpr const char* kPeerInternal = "internal";
inline constexpr const char* kPeerCustomer = "customer";
inline constexpr const char* kPeerUpstream = "upstream";
inline constexpr const char* kPeerPeer = "peer";

// "unicast", "multicast", "flowspec" or "add-path"; other texts add nothing.
using Capability = std::string;
inline constexpr const char* kCapabilityUnicast = "unicast";
inline constexpr const char* kCapabilityMulticast = "multicast";
inline constexpr const char* kCapabilityFlowSpec = "flowspec";
inline constexpr const char* kCapabilityAddPath = "add-path";

struct Neighbor {
  std::string id;
  std::optional<std::string> customer_id;
  std::string name;
  std::string description;
  std::uint32_t peer_asn = 0;
  PeerType peer_type;
  std::string neighbor_ip;  // the table key
  std::string local_ip;
  std::string password;  // TCP MD5
  std::uint8_t multihop_ttl = 0;  // 0: 5 for non-internal peers
  // Recorded and returned; the speaker is not given them.
  std::uint32_t max_prefixes_v4 = 0;
  std::uint32_t max_prefixes_v6 = 0;
  std::vector<Capability> capabilities;
  bool is_enabled = false;
  bool is_rr_client = false;  // internal sessions only
  std::string edge_id;
  // Live, written by the server.
  SessionStatus status;
  std::optional<base::Time> last_established;
  std::uint32_t prefixes_received = 0;
  std::uint64_t uptime_seconds = 0;

  friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

// The answer form: the password is write-only and never written here.
void to_json(base::Json& j, const Neighbor& n);
// The stored form (state files that re-create the session): with the password.
base::Json stored_json(const Neighbor& n);
base::Result<void> decode_json(const base::Json& j, Neighbor& out);

}  // namespace cvbgp::bgp
