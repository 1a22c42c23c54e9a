// An edge route reflector known to the central instance. The same JSON form
// is an element of the state file's `edges` and the edge API's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/time.hpp"
#include "bgp/session_status.hpp"

namespace cvbgp::bgp {

struct Edge {
  std::string id;
  std::string name;        // also the name of its iBGP neighbour
  std::string short_name;  // POP code; sort key of the listing
  std::string location;
  std::string description;
  std::string peer_ip;
  std::string public_ipv4;  // the BGP peer address when peer_ip is empty
  std::string public_ipv6;
  std::uint32_t asn = 0;
  bool is_enabled = false;
  bool is_rr_client = false;
  std::string fabric_id;  // empty: standalone
  std::string backbone_ip;
  std::string api_url;
  std::string api_secret;
  // Live, filled from the speaker.
  SessionStatus status;
  std::uint32_t prefixes_received = 0;
  std::uint64_t uptime_seconds = 0;
  std::optional<base::Time> last_seen;

  const std::string& bgp_peer_address() const { return peer_ip.empty() ? public_ipv4 : peer_ip; }
  bool is_standalone() const { return fabric_id.empty(); }
  // Runs the edge daemon and can take pushed configuration.
  bool has_edge_rr() const { return !api_url.empty(); }

  friend bool operator==(const Edge&, const Edge&) = default;
};

void to_json(base::Json& j, const Edge& e);
base::Result<void> decode_json(const base::Json& j, Edge& out);

}  // namespace cvbgp::bgp
