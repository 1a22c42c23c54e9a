// A shared list's comparison at fleet scale: 100,000 entries as an operator
// sends them (bare addresses, host bits, repeats) normalised, then compared
// with 100,000 router entries of which half differ.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "api/shared_objects/shared_list_rules.hpp"

namespace cvbgp::api {
namespace {

constexpr int kEntries = 100'000;

// The i-th /24 from `first`.0.0.0 on, host `host` within it.
std::string bench_net(int first, int i, int host = 0) {
  return fmt::format("{}.{}.{}.{}/24", first + i / 65536, i / 256 % 256, i % 256, host);
}

// /24 networks written as hosts within them; every tenth one again.
std::vector<std::string> operator_entries() {
  std::vector<std::string> out;
  out.reserve(kEntries + kEntries / 10);
  for (int i = 0; i < kEntries; ++i) out.push_back(bench_net(10, i, i % 200 + 1));
  for (int i = 0; i < kEntries; i += 10) out.push_back(fmt::format(" {} ", bench_net(10, i)));
  return out;
}

// The upper half of the desired networks, and as many the list lacks.
std::vector<std::string> router_entries() {
  std::vector<std::string> out;
  out.reserve(kEntries);
  for (int i = kEntries / 2; i < kEntries; ++i) out.push_back(bench_net(10, i));
  for (int i = 0; i < kEntries / 2; ++i) out.push_back(bench_net(172, i));
  return out;
}

void BM_SharedListNormaliseAndDiff(benchmark::State& state) {
  const auto given = operator_entries();
  const auto router = router_entries();
  for (auto _ : state) {
    auto desired = normalize_prefixes(given);
    if (!desired) state.SkipWithError(desired.error().message().c_str());
    auto diff = shared_list_sync_commands("BIG", router, *desired);
    benchmark::DoNotOptimize(diff);
    if (diff.added != kEntries / 2 || diff.removed != kEntries / 2) state.SkipWithError("unexpected difference");
  }
}
BENCHMARK(BM_SharedListNormaliseAndDiff)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvbgp::api

BENCHMARK_MAIN();
