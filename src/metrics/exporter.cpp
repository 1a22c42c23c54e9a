#include "metrics/exporter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/log.hpp"
#include "metrics/listener.hpp"

namespace cvbgp::metrics {

Exporter::Exporter() { registry_.enable_process_metrics(); }

void Exporter::start(boost::asio::any_io_executor executor, const base::Context& ctx, NeighborSource& bgp_server,
                     ExporterOptions options) {
  collector_ = std::make_unique<Collector>(metrics_, bgp_server);
  collector_->start(executor, ctx, options.period);
  auto listener = listener_options();
  listener.max_connections_per_address = options.max_connections_per_address;
  auto serve = [](Registry& registry, std::string address, http::ServerOptions o) -> boost::asio::awaitable<void> {
    auto served = co_await listen_and_serve(registry, std::move(address), o);
    if (!served) base::log::error("Metrics server failed", {{"error", served.error()}});
  };
  boost::asio::co_spawn(executor, serve(registry_, std::move(options.listen), listener), boost::asio::detached);
}

}  // namespace cvbgp::metrics
