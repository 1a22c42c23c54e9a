// Encoding and decoding the whole central state document, which is rewritten
// after every change: a large installation's document per iteration.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "store/state.hpp"

namespace cvbgp::store {
namespace {

State large_state(int customers) {
  State s;
  for (int i = 0; i < 200; ++i)
    s.edges.push_back({.id = fmt::format("edge-{}", i), .name = "Edge", .short_name = fmt::format("P{}", i),
                       .peer_ip = fmt::format("10.0.{}.{}", i / 250, i % 250), .asn = 65550, .is_enabled = true});
  for (int i = 0; i < customers; ++i) {
    Customer c{.id = fmt::format("cp-pop{}-{}", i % 50, 64512 + i), .name = "Customer", .peer_asn = 64512u + i,
               .neighbor_ips = {fmt::format("192.0.2.{}", i % 250)}, .password = "secret", .source = "control-plane"};
    for (int p = 0; p < 10; ++p) c.prefixes.push_back({.prefix = fmt::format("198.{}.{}.0/24", i % 250, p)});
    s.customers.push_back(std::move(c));
  }
  std::string waves = "{";
  for (int i = 0; i < 500; ++i) waves += fmt::format("{}\"w{}\":{{\"capacity\":1.50,\"vlan\":{}}}", i ? "," : "", i, i);
  s.waves = waves + "}";
  return s;
}

void BM_EncodeState(benchmark::State& bench) {
  State s = large_state(static_cast<int>(bench.range(0)));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto text = encode_state(s);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bytes) * bench.iterations());
}

void BM_DecodeState(benchmark::State& bench) {
  std::string text = encode_state(large_state(static_cast<int>(bench.range(0)))).value();
  for (auto _ : bench) {
    auto s = decode_state(text);
    benchmark::DoNotOptimize(s);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * bench.iterations());
}

BENCHMARK(BM_EncodeState)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeState)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cvbgp::store

BENCHMARK_MAIN();
