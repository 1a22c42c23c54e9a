/*
 * Condenses a list of neighbour records into one set of counts plus a line per neighbour, and
 * writes both as JSON. It works only from the records passed in, so the figures are as fresh as
 * the caller's list.
 */
#include "bgp/metrics_summary.hpp"

#include "bgp/session_status.hpp"

namespace cvbgp::bgp {

Metrics summarize_neighbors(const std::vector<Neighbor>& neighbors) {
  Metrics m;
  for (const auto& n : neighbors) {
    ++m.peers_total;
    // The text must match exactly. Each neighbour lands in one of the two counts, so established
    // plus down equals the total: 5 peers with 3 established give 2 down.
    if (n.status == kStatusEstablished)
      ++m.peers_established;
    else
      ++m.peers_down;
    // The fields not named here keep their zero defaults.
    m.peer_metrics.push_back(PeerMetrics{.peer_ip = n.neighbor_ip,
                                         .peer_asn = n.peer_asn,
                                         .status = n.status,
                                         .prefixes_received = n.prefixes_received,
                                         .uptime_seconds = n.uptime_seconds});
  }
  return m;
}

void to_json(base::Json& j, const PeerMetrics& m) {
  j = base::Json{{"peer_ip", m.peer_ip},
                 {"peer_asn", m.peer_asn},
                 {"status", m.status},
                 {"prefixes_received", m.prefixes_received},
                 {"prefixes_advertised", m.prefixes_advertised},
                 {"messages_received", m.messages_received},
                 {"messages_sent", m.messages_sent},
                 {"uptime_seconds", m.uptime_seconds}};
}

void to_json(base::Json& j, const Metrics& m) {
  j = base::Json{{"peers_total", m.peers_total},
                 {"peers_established", m.peers_established},
                 {"peers_down", m.peers_down},
                 {"routes_ipv4", m.routes_ipv4},
                 {"routes_ipv6", m.routes_ipv6},
                 {"peer_metrics", base::list_or_null(m.peer_metrics)}};
}

}  // namespace cvbgp::bgp
