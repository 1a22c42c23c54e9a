// The BGP neighbour metrics and the collector that copies neighbour state
// into them every 15 s.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "metrics/registry.hpp"

namespace cvbgp::metrics {

// What the collector reads of one BGP neighbour.
struct NeighborSample {
  std::string neighbor_address;
  std::uint32_t peer_asn = 0;
  std::string peer_type;
  std::string name;
  std::string status;  // "established", "idle", ...
  std::int64_t uptime_seconds = 0;
  std::uint64_t prefixes_received = 0;
};

// The BGP server, as far as the collector needs it.
class NeighborSource {
 public:
  virtual ~NeighborSource() = default;
  virtual base::Result<std::vector<NeighborSample>> list_neighbors(const base::Context& ctx) = 0;
};

// The daemon's metric definitions, registered once at start-up whatever the
// configuration says.
struct BgpMetrics {
  explicit BgpMetrics(Registry& registry);

  const Registry& registry;
  Family& peer_status;
  Family& peer_uptime_seconds;
  Family& peer_prefixes_received;
  Family& peers_total;
  Family& routes_total;
  Family& tavrin_sync_duration_seconds;
  Family& tavrin_sync_errors_total;
};

class Collector {
 public:
  Collector(BgpMetrics& metrics, NeighborSource& bgp_server);

  // Runs a pass every `period` (the first one after a full period) until
  // `ctx` is cancelled. The ticks run on `executor`; the passes on the
  // collector's own thread, since listing the neighbours takes the BGP
  // server's, the speaker's and the RIB's locks. A tick that finds the last
  // pass still running is skipped.
  void start(boost::asio::any_io_executor executor, const base::Context& ctx,
             std::chrono::steady_clock::duration period = std::chrono::seconds(15));
  // One pass; a failed listing logs "Failed to collect metrics" and changes nothing.
  void collect(const base::Context& ctx);

 private:
  BgpMetrics& metrics_;
  NeighborSource& bgp_server_;
  std::atomic<bool> busy_{false};
  // Last: its thread ends before the members it uses.
  base::WorkerPool pool_{1};
};

}  // namespace cvbgp::metrics
