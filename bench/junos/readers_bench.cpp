// Parsing what large routers print: a full-table edge router's BGP summary
// and interface listing, and masking a whole configuration for a preview.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "junos/bgp_summary.hpp"
#include "junos/interfaces.hpp"
#include "junos/masking.hpp"
#include "junos/route_summary.hpp"

namespace {

using namespace cvbgp::junos;

std::string bgp_summary(int neighbors) {
  std::string out = "Peer                     AS      InPkt     OutPkt    OutQ   Flaps Last Up/Dwn State|#Active/Received/Accepted/Damped...\n";
  for (int i = 0; i < neighbors; ++i) {
    out += fmt::format("10.{}.{}.1           {}       1234       1200       0       1     1w2d3h Establ\n", i / 256, i % 256,
                       64512 + i);
    out += "  inet.0: 10/12/11/0\n  inet6.0: 3/4/4/0\n";
  }
  return out;
}

std::string terse(int interfaces) {
  std::string out = "Interface               Admin Link Proto    Local                 Remote\n";
  for (int i = 0; i < interfaces; ++i) {
    out += fmt::format("xe-0/0/{}                up    up\n", i);
    out += fmt::format("xe-0/0/{}.0              up    up   inet     10.{}.{}.1/31\n", i, i / 256, i % 256);
    out += "                                   inet6    2001:db8::1/64\n";
  }
  return out;
}

std::string configuration(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i)
    out += i % 10 == 0 ? fmt::format("set protocols bgp group PEERS neighbor 10.0.{}.1 authentication-key \"$9$abc{}\"\n", i, i)
                       : fmt::format("set protocols bgp group PEERS neighbor 10.0.{}.1 description \"peer {}\"\n", i, i);
  return out;
}

void BM_ParseBgpSummary(benchmark::State& state) {
  auto text = bgp_summary(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_bgp_summary(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBgpSummary)->Arg(100)->Arg(2000);

void BM_ParseInterfaces(benchmark::State& state) {
  auto text = terse(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_interfaces(text, ""));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseInterfaces)->Arg(500);

void BM_ParseRouteSummary(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += fmt::format("vrf{}.inet.0: 950012 destinations, 1900020 routes (949000 active, 0 holddown, 1012 hidden)\n"
                        "              Direct:      4 routes,      4 active\n",
                        i);
  for (auto _ : state) benchmark::DoNotOptimize(parse_route_summary(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRouteSummary);

void BM_MaskSecrets(benchmark::State& state) {
  auto text = configuration(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(mask_secrets(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MaskSecrets)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
