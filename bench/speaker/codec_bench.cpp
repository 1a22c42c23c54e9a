// Decoding and encoding a table-sized UPDATE stream: 100k IPv4 /24s over
// about 33k distinct attribute sets (three paths per set, as in real tables).
#include <benchmark/benchmark.h>

#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/codec/update_builder.hpp"

namespace {

using namespace cvbgp::speaker;

constexpr std::size_t kPrefixes = 100'000;
constexpr std::size_t kPathsPerSet = 3;

Attributes attributes_for(std::size_t set) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence,
                       {65001, 3356, static_cast<std::uint32_t>(1000 + set % 5000), static_cast<std::uint32_t>(64512 + set % 1000),
                        static_cast<std::uint32_t>(200000 + set)}}}};
  a.next_hop = cvbgp::base::IpAddress::v4(0xC0000201);
  a.med = static_cast<std::uint32_t>(set % 7);
  a.local_pref = 100;
  a.communities = {make_community(65001, static_cast<std::uint16_t>(set % 300)), make_community(3356, 2)};
  a.large_communities = {{65550, 0, static_cast<std::uint32_t>(set % 10)}};
  return a;
}

PrefixKey nth_prefix(std::size_t n) {
  PrefixKey k;
  k.length = 24;
  k.bytes[0] = static_cast<std::uint8_t>(1 + n / 65536);
  k.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  k.bytes[2] = static_cast<std::uint8_t>(n);
  return k;
}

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
