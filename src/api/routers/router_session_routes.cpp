// The router routes' way onto a router: a turn in the router's queue, then a
// session on the router pool whose failures answer as HTTP errors.
#include <fmt/format.h>

#include "api/routers/router_routes.hpp"
#include "base/duration.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

http::Handler RouterRoutes::on_router_pool(base::WorkerPool& pool, std::function<http::Response(http::Request&)> job) {
  if (&pool != &ctx_.router_pool) return http::on_pool(pool, std::move(job));
  return [this, job = std::move(job)](http::Request& req) -> boost::asio::awaitable<http::Response> {
    const std::string id(req.param("id"));
    auto held = co_await d_.lanes.acquire(id, routers::RouterLanes::Clock::now() + kRouterAnswerDeadline);
    if (!held)
      co_return http::error(
          http::Status::service_unavailable,
          fmt::format("router {} busy: no turn within {}", id, base::format_duration(kRouterAnswerDeadline)));
    co_return co_await ctx_.router_pool.run([&job, &req]() -> http::Response { return job(req); });
  };
}

http::Response RouterRoutes::with_router(
    std::string_view id, const std::function<http::Response(junos::MX204&, const store::Router&)>& op) const {
  auto done = d_.access.with_router(id, op);
  if (!done)
    return http::error(
        done.error().kind == routers::SessionFailure::no_client ? http::Status::bad_request : http::Status::bad_gateway,
        done.error().error);
  return std::move(*done);
}

}  // namespace cvbgp::api
