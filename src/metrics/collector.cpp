#include "metrics/collector.hpp"

#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::metrics {

BgpMetrics::BgpMetrics(Registry& r)
    : registry(r),
      peer_status(r.gauge("bgp_peer_status", "BGP peer status (1=established, 0=down)",
                          {"peer_ip", "peer_asn", "peer_type", "name"})),
      peer_uptime_seconds(r.gauge("bgp_peer_uptime_seconds", "BGP peer uptime in seconds", {"peer_ip", "peer_asn"})),
      peer_prefixes_received(r.gauge("bgp_peer_prefixes_received", "Number of prefixes received from peer",
                                     {"peer_ip", "peer_asn", "family"})),
      peers_total(r.gauge("bgp_peers_total", "Total number of BGP peers by status", {"status"})),
      routes_total(r.gauge("bgp_routes_total", "Total routes in RIB by address family", {"family"})),
      tavrin_sync_duration_seconds(
          r.histogram("bgp_tavrin_sync_duration_seconds", "Duration of Tavrin sync operations")),
      tavrin_sync_errors_total(r.counter("bgp_tavrin_sync_errors_total", "Total Tavrin sync errors")) {}

Collector::Collector(BgpMetrics& metrics, NeighborSource& bgp_server) : metrics_(metrics), bgp_server_(bgp_server) {}

void Collector::start(boost::asio::any_io_executor executor, const base::Context& ctx,
                      std::chrono::steady_clock::duration period) {
  base::run_every(std::move(executor), ctx, {.interval = period}, [this, ctx] {
    if (busy_.exchange(true)) return;
    pool_.post([this, ctx] {
      struct Done {
        std::atomic<bool>& busy;
        ~Done() { busy = false; }
      } done{busy_};
      collect(ctx);
    });
  });
}

void Collector::collect(const base::Context& ctx) {
  auto neighbors = bgp_server_.list_neighbors(ctx);
  if (!neighbors) {
    base::log::error("Failed to collect metrics", {{"error", neighbors.error()}});
    return;
  }
  std::uint64_t established = 0, down = 0;
  const auto pass = metrics_.registry.hold_scrapes();
  for (const auto& n : *neighbors) {
    std::string asn = std::to_string(n.peer_asn);
    bool up = n.status == "established";
    up ? ++established : ++down;
    metrics_.peer_status.set({n.neighbor_address, asn, n.peer_type, n.name}, up ? 1 : 0);
    metrics_.peer_uptime_seconds.set({n.neighbor_address, asn}, static_cast<double>(n.uptime_seconds));
    // Every neighbour's count is reported under "ipv4", IPv6 sessions included.
    metrics_.peer_prefixes_received.set({n.neighbor_address, asn, "ipv4"}, static_cast<double>(n.prefixes_received));
  }
  metrics_.peers_total.set({"established"}, static_cast<double>(established));
  metrics_.peers_total.set({"down"}, static_cast<double>(down));
}

}  // namespace cvbgp::metrics
