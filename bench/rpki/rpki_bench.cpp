// Loading and validating against a full-size ROA set: 500k ROAs, about 85%
// IPv4 (/16 to /24) and 15% IPv6 (/29 to /48), some nested, some sharing a prefix.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/ip.hpp"
#include "policy/rpki_roa.hpp"
#include "policy/rpki_roa_index.hpp"

namespace {

using cvbgp::base::Prefix;
using cvbgp::policy::ROA;
using cvbgp::policy::RoaIndex;

std::vector<ROA> generate(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<ROA> roas;
  roas.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t asn = 64496 + rng() % 70000;
    if (i % 100 < 85) {
      int len = 16 + static_cast<int>(rng() % 9);
      std::uint32_t addr = (rng() % 223 + 1) << 24 | (rng() & 0xffffff);
      auto p = Prefix(cvbgp::base::IpAddress::v4(addr), len);
      roas.push_back({asn, p.to_string(), i % 3 == 0 ? 24 : 0, "bench"});
    } else {
      int len = 29 + static_cast<int>(rng() % 20);
      std::uint8_t b[16] = {0x20, 0x01, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                            static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
      auto p = Prefix(cvbgp::base::IpAddress::v6(b), len);
      roas.push_back({asn, p.to_string(), i % 3 == 0 ? 48 : 0, "bench"});
    }
    if (i % 10 == 0 && i + 1 < n) {  // a second origin for the same prefix
      roas.push_back({asn + 1, roas.back().prefix, roas.back().max_length, "bench"});
      ++i;
    }
  }
  return roas;
}

std::string feed_text(const std::vector<ROA>& roas) {
  std::string out = R"({"metadata":{},"roas":[)";
  for (std::size_t i = 0; i < roas.size(); ++i) {
    if (i) out += ',';
    out += fmt::format(R"({{"asn":"AS{}","prefix":"{}","maxLength":{},"ta":"{}"}})", roas[i].asn, roas[i].prefix,
                       roas[i].max_length, roas[i].source);
  }
  return out + "]}";
}

void BM_DecodeFeed(benchmark::State& state) {
  auto text = feed_text(generate(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto roas = cvbgp::policy::decode_roa_feed(text);
    benchmark::DoNotOptimize(roas);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1024 * 1024);
}
BENCHMARK(BM_DecodeFeed)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_BuildIndex(benchmark::State& state) {
  auto roas = generate(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto index = RoaIndex::build(roas);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildIndex)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

// Routes inside ROA prefixes (valid or invalid) and random ones (mostly not-found).
void BM_Validate(benchmark::State& state) {
  auto roas = generate(500000);
  auto index = RoaIndex::build(roas);
  std::mt19937 rng(7);
  std::vector<std::pair<Prefix, std::uint32_t>> routes;
  for (int i = 0; i < 4096; ++i) {
    if (i % 2 == 0) {
      const ROA& r = roas[rng() % roas.size()];
      auto p = *Prefix::parse(r.prefix);
      int len = std::min(p.address().bits(), p.length() + static_cast<int>(rng() % 4));
      routes.push_back({Prefix(p.address(), len), i % 4 == 0 ? r.asn : r.asn + 7});
    } else {
      routes.push_back({Prefix(cvbgp::base::IpAddress::v4(static_cast<std::uint32_t>(rng())), 24), 64496});
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [route, origin] = routes[i++ & 4095];
    benchmark::DoNotOptimize(index.validate(route, origin));
  }
}
BENCHMARK(BM_Validate);

}  // namespace

BENCHMARK_MAIN();
