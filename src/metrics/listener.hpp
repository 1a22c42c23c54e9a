// The metrics listener: GET "/metrics" answers the registry's exposition,
// every other path and method 404.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "metrics/registry.hpp"

namespace cvbgp::metrics {

inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

// Read 5 s, write 10 s; the header read is bounded by the read time-out.
http::ServerOptions listener_options();

// Fills `router` with the one route and the 404 for everything else. Each
// scrape counts in promhttp_metric_handler_requests_total{code="200"}.
void add_metrics_routes(http::Router& router, Registry& registry);

// Logs "Prometheus metrics server listening" (addr), binds `address`, logs
// "Prometheus metrics server bound" (addr: the bound "ip:port", the port
// chosen when `address` asks for 0) and serves on the current executor until
// the listener fails; returns that failure, a failed bind included. Nothing
// stops it but the process end.
boost::asio::awaitable<base::Result<void>> listen_and_serve(Registry& registry, std::string address,
                                                           http::ServerOptions options = listener_options());

}  // namespace cvbgp::metrics
