// The BGP intent store with one large intent: a read (copy), a change (the
// time mutate() holds the write lock: copy, change, validate, sort, store)
// and the state file section.
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "routers/router_bgp_store.hpp"
#include "routerbgp/large_intent.hpp"

namespace cvbgp::api {
namespace {

routers::RouterBGPStore& large_store(int customers, int imports) {
  static routers::RouterBGPStore store;
  static bool filled = false;
  if (!filled) {
    auto intent = routerbgp::large_intent(customers, imports);
    auto r = store.mutate("r1", [&](routerbgp::Intent& in) -> base::Result<void> {
      in = intent;
      in.router_id = "r1";
      return {};
    });
    if (!r) throw std::runtime_error(r.error().message());
    filled = true;
  }
  return store;
}

void BM_IntentGet(benchmark::State& state) {
  auto& store = large_store(500, 200);
  for (auto _ : state) benchmark::DoNotOptimize(store.get("r1"));
}
BENCHMARK(BM_IntentGet)->Unit(benchmark::kMillisecond);

void BM_IntentMutate(benchmark::State& state) {
  auto& store = large_store(500, 200);
  std::uint32_t asn = 64500;
  for (auto _ : state) {
    auto r = store.mutate("r1", [&](routerbgp::Intent& in) -> base::Result<void> {
      in.local_asn = asn++;
      return {};
    });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IntentMutate)->Unit(benchmark::kMillisecond);

void BM_IntentExport(benchmark::State& state) {
  auto& store = large_store(500, 200);
  for (auto _ : state) benchmark::DoNotOptimize(store.export_section());
}
BENCHMARK(BM_IntentExport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvbgp::api

BENCHMARK_MAIN();
