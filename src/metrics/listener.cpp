#include "metrics/listener.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"

namespace cvbgp::metrics {

http::ServerOptions listener_options() {
  http::ServerOptions o;
  o.header_timeout = std::chrono::seconds(5);
  o.read_timeout = std::chrono::seconds(5);
  o.write_timeout = std::chrono::seconds(10);
  return o;
}

void add_metrics_routes(http::Router& router, Registry& registry) {
  Family& scrapes =
      registry.counter("promhttp_metric_handler_requests_total", "Total number of scrapes by HTTP status code.", {"code"});
  // Ahead of the route table, so that "/metrics/" is a 404 too rather than a
  // redirect: the listener knows one path only.
  router.use([](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (req.path() != kMetricsPath || req.method() != http::Verb::get)
      co_return http::text(http::Status::not_found, std::string(http::kNotFoundText));
    co_return co_await next();
  });
  router.get(kMetricsPath, [&registry, &scrapes](http::Request&) {
    scrapes.add({"200"}, 1);
    return http::content(kExpositionContentType, registry.expose());
  });
}

boost::asio::awaitable<base::Result<void>> listen_and_serve(Registry& registry, std::string address,
                                                           http::ServerOptions options) {
  http::Router router;
  add_metrics_routes(router, registry);
  http::Server server(co_await boost::asio::this_coro::executor, router, options);
  base::log::info("Prometheus metrics server listening", {{"addr", address}});
  if (auto bound = server.bind(address); !bound) co_return bound;
  base::log::info("Prometheus metrics server bound", {{"addr", server.local_address()}});
  co_return co_await server.serve();
}

}  // namespace cvbgp::metrics
