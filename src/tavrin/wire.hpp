// The records of Tavrin's BGP sync API. Decoding is strict on types and
// widths: a value of the wrong JSON type or a number that does not fit its
// field fails the whole answer, so a half-read peer list never reaches the
// BGP server. Keys not named here are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::tavrin {

struct PeerPrefix {
  std::string id;
  std::string prefix;
  std::string prefix_type;
  std::string origin;
  std::optional<std::uint8_t> max_length;
  bool is_authorized = false;
  bool is_active = false;
  std::vector<std::string> community;
  std::optional<std::uint32_t> local_pref;
  std::uint8_t as_path_prepend = 0;
};

struct Peer {
  std::string id;
  std::optional<std::string> customer_id;
  std::string name;
  std::string description;
  std::uint32_t peer_asn = 0;
  std::string peer_type;
  std::string neighbor_ip;
  std::string local_ip;
  std::string password;
  std::uint8_t multihop_ttl = 0;
  std::uint32_t max_prefixes_v4 = 0;
  std::uint32_t max_prefixes_v6 = 0;
  std::vector<std::string> capabilities;
  bool is_enabled = false;
  bool is_rr_client = false;
  std::vector<PeerPrefix> prefixes;
  std::vector<std::string> allowed_neighbor_ips;
};

struct IBGPNeighbor {
  std::string ip;
  std::string name;
  std::string description;
};

struct DefaultPolicies {
  std::uint32_t default_local_pref = 0;
  std::uint32_t customer_local_pref = 0;
  std::uint32_t max_prefix_default_v4 = 0;
  std::uint32_t max_prefix_default_v6 = 0;
};

struct Infrastructure {
  std::vector<IBGPNeighbor> ibgp_neighbors;
  std::map<std::string, std::string> communities;
  std::optional<DefaultPolicies> default_policies;
};

// The answer of GET /api/bgp/sync.
struct SyncResponse {
  std::vector<Peer> peers;
  std::optional<Infrastructure> infrastructure;  // none: reconcile the peers only
  std::optional<base::Time> timestamp;
};

// The body of POST /api/bgp/peers/:id/status.
struct PeerStatus {
  std::string status;  // the session state; empty when the speaker never reported one
  std::uint32_t prefixes_received = 0;
  std::uint64_t uptime_seconds = 0;
  std::optional<base::Time> last_established;  // none: never established
};

// The body of POST /api/bgp/webhook.
struct Event {
  std::string type;
  std::string peer_id;
  std::string peer_ip;
  std::optional<base::Json> details;
  base::Time timestamp{};
};

base::Result<void> decode_json(const base::Json& j, PeerPrefix& out);
base::Result<void> decode_json(const base::Json& j, Peer& out);
base::Result<void> decode_json(const base::Json& j, IBGPNeighbor& out);
base::Result<void> decode_json(const base::Json& j, DefaultPolicies& out);
base::Result<void> decode_json(const base::Json& j, Infrastructure& out);
base::Result<void> decode_json(const base::Json& j, SyncResponse& out);

// "last_established" in whole seconds with the zone, "Z" for UTC.
base::Json status_json(const PeerStatus& s);
base::Json event_json(const Event& e);

// RFC 3339 with whole seconds: "2026-12-15T07:35:12Z".
std::string format_rfc3339_seconds(base::Time t);

}  // namespace cvbgp::tavrin
