// The process's metrics: the registry with the BGP definitions (made once at
// start whatever the configuration says), and, when metrics are enabled, the
// collection loop and the listener as two background tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/context.hpp"
#include "metrics/collector.hpp"
#include "metrics/registry.hpp"

namespace cvbgp::metrics {

struct ExporterOptions {
  std::string listen;  // empty: port 80 on every address
  std::chrono::steady_clock::duration period = std::chrono::seconds(15);
  std::size_t max_connections_per_address = 256;
};

class Exporter {
 public:
  Exporter();
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // Starts the collector over `bgp_server`, then the listener. A listener
  // failure is logged as "Metrics server failed" and the collector goes on.
  // `bgp_server` must outlive the tasks (the process, or `ctx` for the loop).
  void start(boost::asio::any_io_executor executor, const base::Context& ctx, NeighborSource& bgp_server,
             ExporterOptions options);

  Registry& registry() { return registry_; }
  BgpMetrics& bgp_metrics() { return metrics_; }

 private:
  Registry registry_;
  BgpMetrics metrics_{registry_};
  std::unique_ptr<Collector> collector_;
};

}  // namespace cvbgp::metrics
