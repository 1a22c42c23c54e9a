// One plan of a large router: generate, parse the router's text, diff, order.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "routerbgp/apply_commands.hpp"

namespace cvbgp::routerbgp {
namespace {

// `customers` customers of `imports` IPv4 prefixes each, and 20 upstreams.
Intent large_intent(int customers, int imports) {
  Intent i{.local_asn = 64500};
  for (int u = 0; u < 20; ++u) {
    i.upstreams.push_back({.name = fmt::format("Transit {}", u), .policy_name = fmt::format("TRANSIT-{}", u),
                           .peer_asn = 64600u + u, .neighbor_v4 = fmt::format("192.0.2.{}", u + 1),
                           .neighbor_v6 = fmt::format("2001:db8::{:x}", u + 1),
                           .prepends = {{fmt::format("PREPEND-{}", u), "^64600 .*$", 2}}, .enabled_v4 = true,
                           .enabled_v6 = true});
  }
  for (int c = 0; c < customers; ++c) {
    Peer p{.name = fmt::format("Customer {}", c), .kind = "customer", .asn = 65000u + c,
           .neighbors_v4 = {fmt::format("10.{}.{}.1", c / 256, c % 256)}, .md5 = "key", .enabled = true};
    for (int n = 0; n < imports; ++n)
      p.import_v4.push_back({.prefix = fmt::format("100.{}.{}.0/24", (c * imports + n) / 256 % 256, n % 256)});
    i.peers.push_back(std::move(p));
  }
  return i;
}

std::string as_router_text(const Intent& intent) {
  std::string text;
  for (const auto& l : apply_differences(diff(LiveConfig{}, std::make_shared<const Desired>(generate(intent)))))
    text += l + "\n";
  return text;
}

void BM_Generate(benchmark::State& state) {
  const Intent intent = large_intent(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(generate(intent));
}
BENCHMARK(BM_Generate)->Args({100, 100})->Args({500, 200})->Unit(benchmark::kMillisecond);

void BM_ParseDisplaySet(benchmark::State& state) {
  const std::string text = as_router_text(large_intent(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
  for (auto _ : state) benchmark::DoNotOptimize(parse_display_set(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDisplaySet)->Args({100, 100})->Args({500, 200})->Unit(benchmark::kMillisecond);

// A converged router: the whole plan finds nothing to do.
void BM_PlanConverged(benchmark::State& state) {
  const Intent intent = large_intent(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string text = as_router_text(intent);
  for (auto _ : state) {
    auto d = diff(parse_display_set(text), std::make_shared<const Desired>(generate(intent)));
    benchmark::DoNotOptimize(apply_differences(d));
  }
}
BENCHMARK(BM_PlanConverged)->Args({100, 100})->Args({500, 200})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvbgp::routerbgp

BENCHMARK_MAIN();
