// The neighbour summary of the admin API's "/api/metrics": counts of the
// configured neighbours and one line each. Not the Prometheus exporter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "bgp/neighbor.hpp"

namespace cvbgp::bgp {

struct PeerMetrics {
  std::string peer_ip;
  std::uint32_t peer_asn = 0;
  std::string status;
  std::uint32_t prefixes_received = 0;
  // Not counted by the speaker: always 0, kept because the console reads them.
  std::uint32_t prefixes_advertised = 0;
  std::uint64_t messages_received = 0;
  std::uint64_t messages_sent = 0;
  std::uint64_t uptime_seconds = 0;

  friend bool operator==(const PeerMetrics&, const PeerMetrics&) = default;
};

struct Metrics {
  std::int64_t peers_total = 0;
  std::int64_t peers_established = 0;  // status exactly "established"
  std::int64_t peers_down = 0;         // every other status, the empty one too
  std::int64_t routes_ipv4 = 0;        // always 0
  std::int64_t routes_ipv6 = 0;        // always 0
  std::vector<PeerMetrics> peer_metrics;  // in the order given; null in JSON when empty

  friend bool operator==(const Metrics&, const Metrics&) = default;
};

Metrics summarize_neighbors(const std::vector<Neighbor>& neighbors);

void to_json(base::Json& j, const PeerMetrics& m);
void to_json(base::Json& j, const Metrics& m);

}  // namespace cvbgp::bgp
