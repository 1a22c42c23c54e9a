// Requests per second of the HTTP server on loopback: /health answered on
// kept-alive connections, one client thread or several.
#include <benchmark/benchmark.h>

#include "base/log.hpp"
#include "http/middleware.hpp"
#include "http/router.hpp"
#include "support/http_test_client.hpp"
#include "support/running_http_server.hpp"

namespace {

using namespace cvbgp;

struct Site {
  Site() {
    // The request line is logged at debug: measure with it off, as in production.
    base::log::configure(base::log::Level::info, base::log::Format::json, base::log::fd_sink(2));
    router.use(http::recovery()).use(http::request_logger());
    router.get("/health", [](http::Request&) { return http::json({{"status", "ok"}, {"version", "bench"}}); });
    router.get("/api/peers/:ip", [](http::Request& req) { return http::json({{"ip", req.param("ip")}}); });
  }
  http::Router router;
};

test::RunningHttpServer& server() {
  static Site site;
  static test::RunningHttpServer running(site.router, {}, 2);
  return running;
}

void BM_HealthKeepAlive(benchmark::State& state) {
  test::HttpConnection conn(server().port());
  for (auto _ : state) {
    auto a = conn.request("GET", "/health");
    if (!a || a->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthKeepAlive)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_ParamRouteKeepAlive(benchmark::State& state) {
  test::HttpConnection conn(server().port());
  for (auto _ : state) {
    auto a = conn.request("GET", "/api/peers/192.0.2.1");
    if (!a || a->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParamRouteKeepAlive)->Threads(4)->UseRealTime();

void BM_HealthNewConnection(benchmark::State& state) {
  for (auto _ : state) {
    auto a = test::http_request(server().port(), "GET", "/health");
    if (!a || a->status != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HealthNewConnection)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
