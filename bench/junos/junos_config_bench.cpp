// Readers, diff and archive saves on router-sized configurations.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "junos/config_diff.hpp"
#include "junos/config_store.hpp"
#include "junos/firewall.hpp"
#include "junos/interface_addresses.hpp"
#include "junos/originated_routes.hpp"

namespace {

using namespace cvbgp;

// A set-form configuration of `n` filter terms, `n` interface units and `n` static routes.
std::string big_config(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += fmt::format("set firewall family inet filter F{} term T{} from source-address 10.{}.{}.0/24\n", i % 50, i,
                        i / 256 % 256, i % 256);
    text += fmt::format("set interfaces xe-0/0/{} unit {} family inet address 192.{}.{}.1/30\n", i % 48, i,
                        i / 256 % 256, i % 256);
    text += fmt::format("set routing-options static route 100.{}.{}.0/24 discard\n", i / 256 % 256, i % 256);
  }
  return text;
}

void BM_ListFirewallFilters(benchmark::State& state) {
  const std::string text = big_config(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(junos::list_firewall_filters(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ListFirewallFilters)->Arg(1000)->Arg(10000);

void BM_ParseFirewallTerms(benchmark::State& state) {
  const std::string text = big_config(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(junos::parse_firewall_terms(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseFirewallTerms)->Arg(1000)->Arg(10000);

void BM_ParseInterfaceAddresses(benchmark::State& state) {
  const std::string text = big_config(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(junos::parse_interface_addresses(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseInterfaceAddresses)->Arg(10000);

void BM_ParseOriginatedRoutes(benchmark::State& state) {
  const std::string text = big_config(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(junos::parse_originated_routes(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseOriginatedRoutes)->Arg(10000);

void BM_DiffConfigs(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string old_text = big_config(n);
  const std::string new_text = big_config(n) + "set system host-name changed\n";
  for (auto _ : state) benchmark::DoNotOptimize(junos::diff_configs(old_text, new_text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(old_text.size() + new_text.size()));
}
BENCHMARK(BM_DiffConfigs)->Arg(10000);

// Each save writes and fsyncs a version file and the whole index.
void BM_SaveConfig(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cvbgp-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  {
    junos::ConfigStore store(tmpl);
    const std::string base = big_config(500);
    int i = 0;
    for (auto _ : state) {
      auto v = store.save_config("r1", base + std::to_string(i++), "manual", "", "");
      if (!v) state.SkipWithError(v.error().message().c_str());
    }
  }
  std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_SaveConfig)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
