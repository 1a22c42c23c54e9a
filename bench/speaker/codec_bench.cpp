// Decoding and encoding a table-sized UPDATE stream: 100k IPv4 /24s over
// about 33k distinct attribute sets (three paths per set, as in real tables).
#include <benchmark/benchmark.h>

#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/codec/update_builder.hpp"

#include "synthetic_table.hpp"

namespace {

using namespace cvbgp::speaker;

constexpr std::size_t kPrefixes = 100'000;
constexpr std::size_t kPathsPerSet = 3;

Attributes attributes_for(std::size_t set) {
  return bench::attributes_for(set, 65001, cvbgp::base::IpAddress::v4(0xC0000201));
}
using bench::nth_prefix;

std::vector<std::uint8_t> build_stream(std::size_t max_size, std::size_t* messages = nullptr) {
  UpdateBuilder builder({.max_message_size = max_size});
  for (std::size_t set = 0; set * kPathsPerSet < kPrefixes; ++set) {
    std::vector<PrefixKey> prefixes;
    for (std::size_t i = 0; i < kPathsPerSet; ++i) prefixes.push_back(nth_prefix(set * kPathsPerSet + i));
    (void)builder.announce(attributes_for(set), kIpv4Unicast, prefixes);
  }
  if (messages) *messages = builder.message_count();
  return builder.take();
}

void BM_DecodeAndIntern(benchmark::State& state) {
  const auto stream = build_stream(kMaxMessageSize);
  const CodecOptions options{};
  std::size_t prefixes = 0;
  for (auto _ : state) {
    AttributeTable table;
    std::vector<AttributeRef> kept;
    kept.reserve(kPrefixes / kPathsPerSet + 1);
    std::span<const std::uint8_t> rest(stream);
    while (!rest.empty()) {
      const std::size_t length = static_cast<std::size_t>(rest[16]) << 8 | rest[17];
      auto message = decode_message(rest.first(length), options);
      auto& update = std::get<Update>(*message);
      prefixes += update.nlri.size();
      kept.push_back(table.intern(std::move(update.attributes)));
      rest = rest.subspan(length);
    }
    benchmark::DoNotOptimize(kept.data());
  }
  state.counters["prefixes/s"] = benchmark::Counter(static_cast<double>(prefixes), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeAndIntern)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  std::size_t messages = 0;
  for (auto _ : state) {
    auto stream = build_stream(static_cast<std::size_t>(state.range(0)), &messages);
    benchmark::DoNotOptimize(stream.data());
  }
  state.counters["prefixes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPrefixes), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_Encode)->Arg(kMaxMessageSize)->Unit(benchmark::kMillisecond);

// One attribute set for many prefixes: how far packing goes.
void BM_EncodePacked(benchmark::State& state) {
  std::vector<PrefixKey> prefixes;
  for (std::size_t n = 0; n < kPrefixes; ++n) prefixes.push_back(nth_prefix(n));
  const Attributes a = attributes_for(1);
  std::size_t messages = 0;
  for (auto _ : state) {
    UpdateBuilder builder({.max_message_size = static_cast<std::size_t>(state.range(0))});
    (void)builder.announce(a, kIpv4Unicast, prefixes);
    messages = builder.message_count();
    auto stream = builder.take();
    benchmark::DoNotOptimize(stream.data());
  }
  state.counters["prefixes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kPrefixes), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_EncodePacked)->Arg(kMaxMessageSize)->Arg(kMaxExtendedMessageSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
