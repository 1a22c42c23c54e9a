// One plan of a large router: generate, parse the router's text, diff, order.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "routerbgp/apply_commands.hpp"
#include "routerbgp/large_intent.hpp"

namespace cvbgp::routerbgp {
namespace {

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
