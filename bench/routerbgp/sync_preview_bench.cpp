// A sync preview of a large router over SSH against the fake router: read
// the three configuration trees, parse, generate, diff and mask the commands,
// as the preview route does once it has the router's session.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "junos/client.hpp"
#include "junos/views.hpp"
#include "routerbgp/apply_commands.hpp"
#include "routerbgp/large_intent.hpp"
#include "routerbgp/preview.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::routerbgp {
namespace {

// A router already holding everything the intent generates.
std::vector<std::string> converged_lines(const Intent& intent) {
  return apply_differences(diff(LiveConfig{}, std::make_shared<const Desired>(generate(intent))));
}

void BM_SyncPreviewOverSsh(benchmark::State& state) {
  const Intent intent = large_intent(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  test::FakeRouter router({.listen_v6 = false, .address = "127.0.143.200"});
  router.add_account({.user = "bench", .password = "bench-pw"});
  router.load_configuration(converged_lines(intent));
  for (auto _ : state) {
    junos::Client client({.host = "127.0.143.200", .port = router.port(), .username = "bench", .password = "bench-pw"});
    if (auto c = client.connect(); !c) {
      state.SkipWithError(c.error().message().c_str());
      return;
    }
    std::string text;
    for (const char* tree : {"protocols bgp", "policy-options", "routing-options"}) {
      auto part = junos::get_config_set(client, tree);
      if (!part) {
        state.SkipWithError(part.error().message().c_str());
        return;
      }
      text += *part + "\n";
    }
    auto d = diff(parse_display_set(text), std::make_shared<const Desired>(generate(intent)));
    benchmark::DoNotOptimize(preview_commands(d));
    if (!d.empty()) state.SkipWithError("the router should be converged");
    client.close();
  }
}
BENCHMARK(BM_SyncPreviewOverSsh)->Args({100, 100})->Args({500, 200})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same session and three reads against an empty configuration: what the
// SSH exchanges and the fake router's pacing cost on their own.
void BM_FakeRouterThreeReads(benchmark::State& state) {
  test::FakeRouter router({.listen_v6 = false, .address = "127.0.143.201"});
  router.add_account({.user = "bench", .password = "bench-pw"});
  for (auto _ : state) {
    junos::Client client({.host = "127.0.143.201", .port = router.port(), .username = "bench", .password = "bench-pw"});
    if (auto c = client.connect(); !c) {
      state.SkipWithError(c.error().message().c_str());
      return;
    }
    for (const char* tree : {"protocols bgp", "policy-options", "routing-options"})
      benchmark::DoNotOptimize(junos::get_config_set(client, tree));
    client.close();
  }
}
BENCHMARK(BM_FakeRouterThreeReads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The session alone: key exchange and password login.
void BM_FakeRouterLogin(benchmark::State& state) {
  test::FakeRouter router({.listen_v6 = false, .address = "127.0.143.202"});
  router.add_account({.user = "bench", .password = "bench-pw"});
  for (auto _ : state) {
    junos::Client client({.host = "127.0.143.202", .port = router.port(), .username = "bench", .password = "bench-pw"});
    if (auto c = client.connect(); !c) {
      state.SkipWithError(c.error().message().c_str());
      return;
    }
    client.close();
  }
}
BENCHMARK(BM_FakeRouterLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cvbgp::routerbgp

BENCHMARK_MAIN();
