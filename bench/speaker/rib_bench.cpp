// The RIB's hot path: one source peer sends 1M IPv4 prefixes, three per
// attribute set, to a reflector with K clients; timed until every client's
// Adj-RIB-Out is built and encoded. Also a soft reset in and out at full table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <malloc.h>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "speaker/rib/rib.hpp"

namespace cvbgp::speaker {
namespace {

constexpr std::size_t kPrefixes = 1'000'000;
constexpr std::size_t kPerSet = 3;

std::vector<Update> make_updates() {
  std::vector<Update> out;
  out.reserve(kPrefixes / kPerSet + 1);
  for (std::size_t i = 0; i < kPrefixes; i += kPerSet) {
    Update u;
    for (std::size_t j = i; j < std::min(kPrefixes, i + kPerSet); ++j) {
      std::uint32_t net = 0x0B000000u + static_cast<std::uint32_t>(j) * 256u;  // /24s from 11.0.0.0
      std::uint8_t bytes[4] = {std::uint8_t(net >> 24), std::uint8_t(net >> 16), std::uint8_t(net >> 8), 0};
      u.nlri.push_back(PrefixKey::from_wire(false, 24, bytes));
    }
    auto& a = u.attributes;
    a.origin = Origin::igp;
    a.as_path = AsPath{{{AsSegmentType::sequence, {64500, 64501, static_cast<std::uint32_t>(65536 + i / kPerSet)}}}};
    a.next_hop = base::IpAddress::v4(0x0A000002);
    a.local_pref = 100;
    a.communities = {make_community(64500, static_cast<std::uint16_t>(i % 1000))};
    out.push_back(std::move(u));
  }
  return out;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Heap bytes in use: unlike RSS, not blurred by what malloc keeps from an
// earlier iteration.
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd); }

struct Fixture {
  explicit Fixture(int clients) : work(io.get_executor()), rib(io, {65000, 0x0A000001}, &policy, nullptr) {
    thread = std::thread([this] { io.run(); });
    for (int c = 0; c <= clients; ++c) {
      auto address = base::IpAddress::v4(0x0A000002 + c);
      PeerSettings s;
      s.address = address.to_string();
      s.peer_as = 65000;
      s.route_reflector.client = true;
      rib.set_peer(address, s);
      SessionUp up;
      up.router_id = address.v4_value();
      up.local_address = base::IpAddress::v4(0x0A000001);
      up.families = {kIpv4Unicast};
      up.send = [this](std::vector<std::uint8_t> bytes) { sent += bytes.size(); };
      rib.on_session_up(address, up);
    }
  }
  ~Fixture() {
    work.reset();
    io.stop();
    thread.join();
  }
  AcceptAll policy;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  rib::Rib rib;
  std::thread thread;
  std::atomic<std::uint64_t> sent{0};
};

void BM_IngestAndExport(benchmark::State& state) {
  const auto updates = make_updates();
  int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    long before = rss_kib();
    double heap_before = heap_bytes();
    auto f = std::make_unique<Fixture>(clients);
    f->rib.wait_idle();
    state.ResumeTiming();
    auto source = base::IpAddress::v4(0x0A000002);
    for (const auto& u : updates) f->rib.on_update(source, u);
    f->rib.wait_idle();
    state.PauseTiming();
    state.counters["bytes_per_path"] = static_cast<double>(rss_kib() - before) * 1024.0 / kPrefixes;
    state.counters["heap_per_path"] = (heap_bytes() - heap_before) / kPrefixes;
    state.counters["sent_MB"] = static_cast<double>(f->sent) / 1e6;
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPrefixes));
}
BENCHMARK(BM_IngestAndExport)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SoftResetAllPeers(benchmark::State& state) {
  const auto updates = make_updates();
  int clients = static_cast<int>(state.range(0));
  Fixture f(clients);
  auto source = base::IpAddress::v4(0x0A000002);
  for (const auto& u : updates) f.rib.on_update(source, u);
  f.rib.wait_idle();
  for (auto _ : state) {
    for (int c = 0; c <= clients; ++c) f.rib.soft_reset(base::IpAddress::v4(0x0A000002 + c), SoftResetDirection::both);
    f.rib.wait_idle();
  }
}
BENCHMARK(BM_SoftResetAllPeers)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Peak RSS since the last reset_peak_rss(), KiB.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Listings of a full table that stop once the caller has its page, as the
// admin API asks them: 0 the global table (1000 paths), 1 more-specific
// 0.0.0.0/0 (100), 2 the source's received table (200), 3 a /32 covering
// lookup, 4 the whole global table for comparison. Meanwhile another
// thread takes the RIB's lock over and over: its longest wait is the
// longest the listing held the lock.
void BM_List(benchmark::State& state) {
  const auto updates = make_updates();
  Fixture f(0);
  auto source = base::IpAddress::v4(0x0A000002);
  for (const auto& u : updates) f.rib.on_update(source, u);
  f.rib.wait_idle();

  ListPathRequest request;
  std::size_t take = 0;  // paths; 0: all
  switch (state.range(0)) {
    case 0: take = 1000; break;
    case 1: request.lookup = PathLookup{"0.0.0.0/0", LookupType::more_specific}; take = 100; break;
    case 2: request.table = TableType::adj_in; request.neighbor = source.to_string(); request.include_filtered = true; take = 200; break;
    case 3: request.lookup = PathLookup{"11.1.2.3/32", LookupType::covering}; break;
    default: break;
  }

  std::atomic<bool> probing{true};
  std::atomic<std::int64_t> longest_wait_ns{0};
  std::thread prober([&] {
    while (probing) {
      auto t0 = std::chrono::steady_clock::now();
      (void)f.rib.counters(source);
      auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      if (waited > longest_wait_ns) longest_wait_ns = waited;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  long peak_growth = 0;
  std::size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long before = rss_kib();
    reset_peak_rss();
    state.ResumeTiming();
    listed = 0;
    auto r = f.rib.list_each(request, [&](Destination&& d) {
      listed += d.paths.size();
      benchmark::DoNotOptimize(d);
      return take == 0 || listed < take;
    });
    if (!r) state.SkipWithError(r.error().message().c_str());
    state.PauseTiming();
    peak_growth = std::max(peak_growth, peak_rss_kib() - before);
    state.ResumeTiming();
  }
  probing = false;
  prober.join();
  state.counters["paths"] = static_cast<double>(listed);
  state.counters["max_lock_ms"] = static_cast<double>(longest_wait_ns.load()) / 1e6;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_growth) / 1024.0;
}
BENCHMARK(BM_List)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace cvbgp::speaker

BENCHMARK_MAIN();
