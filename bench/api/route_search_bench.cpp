// The route answers of the admin API over a RIB holding a full table: one
// neighbour (an edge) sent 1M IPv4 paths. Each call is timed from request
// to JSON body; meanwhile another thread takes the RIB's lock over and over
// and keeps its longest wait, which is how long an answer held the lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "api/bgp_ops/route_search_routes.hpp"
#include "bgp/server.hpp"
#include "speaker/rib/rib.hpp"
#include "../speaker/synthetic_table.hpp"

namespace cvbgp::api {
namespace {

using namespace speaker;
// Paths are fed in sets of kPerSet prefixes that share one attribute set, so the table has about a
// third as many attribute sets as paths.
constexpr std::size_t kPaths = 1'000'000;
constexpr std::size_t kPerSet = 3;

// The management calls the route answers make, served by a RIB; the rest
// succeed doing nothing.
class RibControl final : public Control {
 public:
  explicit RibControl(const rib::Rib& rib) : rib_(rib) {}
  base::Result<void> subscribe_peer_events(const base::Context&, PeerEventCallback) override { return {}; }
  base::Result<void> add_peer(const base::Context&, PeerSettings) override { return {}; }
  base::Result<UpdateOutcome> update_peer(const base::Context&, PeerSettings) override { return UpdateOutcome{}; }
  base::Result<void> delete_peer(const base::Context&, std::string_view) override { return {}; }
  base::Result<void> hard_reset(const base::Context&, std::string_view, std::string_view) override { return {}; }
  base::Result<void> soft_reset(const base::Context&, std::string_view, SoftResetDirection, std::string_view) override {
    return {};
  }
  // Without an address the list is empty, so a caller that wants counters has to name the peer. A
  // named peer is always returned, even if its address does not parse; its counters then stay at
  // their defaults.
  base::Result<std::vector<PeerInfo>> list_peers(const base::Context&, std::optional<std::string> address) override {
    std::vector<PeerInfo> out;
    if (!address) return out;
    PeerInfo info;
    info.settings.address = *address;
    if (auto a = base::IpAddress::parse(*address)) info.counters = rib_.counters(*a);
    out.push_back(std::move(info));
    return out;
  }
  base::Result<void> add_path(const base::Context&, const OriginatedPath&) override { return {}; }
  base::Result<void> delete_path(const base::Context&, const OriginatedPath&) override { return {}; }
  base::Result<void> list_path(const base::Context& ctx, const ListPathRequest& request,
                               const DestinationCallback& callback) override {
    // The plain listing is the visiting one with a visitor that always answers true, so both forms
    // take the same path through the RIB.
    return list_path_while(ctx, request, [&](const Destination& d) {
      callback(d);
      return true;
    });
  }
  base::Result<void> list_path_while(const base::Context&, const ListPathRequest& request,
                                     const DestinationVisitor& visit) override {
    // The visitor's bool goes back to list_each unchanged. The named parameter d is an lvalue, so
    // the visitor sees the destination without taking it over.
    return rib_.list_each(request, [&](Destination&& d) { return visit(d); });
  }
  base::Result<void> add_defined_set(const base::Context&, const DefinedSet&) override { return {}; }
  base::Result<void> delete_defined_set(const base::Context&, DefinedSetType, std::string_view) override { return {}; }
  base::Result<std::vector<DefinedSet>> list_defined_sets(const base::Context&, std::optional<DefinedSetType>) override {
    return std::vector<DefinedSet>{};
  }
  base::Result<void> add_policy(const base::Context&, const Policy&, bool) override { return {}; }
  base::Result<void> delete_policy(const base::Context&, std::string_view) override { return {}; }
  base::Result<std::vector<Policy>> list_policies(const base::Context&) override { return std::vector<Policy>{}; }
  base::Result<void> add_policy_assignment(const base::Context&, const PolicyAssignment&, AssignmentMode) override {
    return {};
  }
  base::Result<void> delete_policy_assignment(const base::Context&, const PolicyScope&, PolicyDirection,
                                              const std::vector<std::string>&, bool) override {
    return {};
  }
  base::Result<PolicyAssignment> list_policy_assignment(const base::Context&, const PolicyScope&,
                                                        PolicyDirection) override {
    return PolicyAssignment{};
  }

 private:
  // Borrowed, not owned: the RIB must outlive this object. Table declares its RIB before the
  // control for that reason.
  const rib::Rib& rib_;
};

// The key must include the colon and stand at the start of the line. stol skips the blanks after
// it and stops at the unit, so "VmRSS:   2048 kB" gives 2048. A key that is not found gives 0.
long route_bench_rss_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string_view(key).size()));
  return 0;
}

// Member order matters here: policy and io are declared before rib, which is built from them, and
// pool before area, which refers to it. The members that use the RIB come after it and so are
// destroyed first.
struct Table {
  Table() : work(io.get_executor()), rib(io, {65550, 0x0A000001}, &policy, nullptr), pool(1) {
    // The io thread must run before the table is fed, so that work posted to io can proceed; the
    // work guard keeps run() from returning while there is none.
    thread = std::thread([this] { io.run(); });
    PeerSettings s;
    s.address = edge.to_string();
    s.peer_as = 65550;
    // RibControl::add_peer does nothing, so the peer is put into the RIB directly, and its session
    // is then reported up without a real connection.
    rib.set_peer(edge, s);
    SessionUp up;
    up.router_id = edge.v4_value();
    up.local_address = base::IpAddress::v4(0x0A000001);
    up.families = {kIpv4Unicast};
    // Messages for the neighbour are dropped, as no socket stands behind the session.
    up.send = [](std::vector<std::uint8_t>) {};
    rib.on_session_up(edge, up);
    // Each update carries three prefixes, the last one fewer: 1,000,000 paths make 333,334
    // updates, and the last starts at i = 999,999 and holds one prefix. i / kPerSet numbers the
    // attribute sets from 0 to 333,333.
    for (std::size_t i = 0; i < kPaths; i += kPerSet) {
      Update u;
      for (std::size_t j = i; j < std::min(kPaths, i + kPerSet); ++j) u.nlri.push_back(bench::nth_prefix(j));
      u.attributes = bench::attributes_for(i / kPerSet, 65550, edge);
      rib.on_update(edge, u);
    }
    // The feed must be fully worked off before anything is timed, or the first answers would
    // compete with it for the RIB.
    rib.wait_idle();
    control = std::make_shared<RibControl>(rib);
    bgp = std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, control);
    (void)bgp->add_edge(base::Context::background(),
                        bgp::Edge{.id = "edge-hou", .name = "Houston", .short_name = "HOU", .peer_ip = edge.to_string(),
                                  .is_enabled = true});
    routes = std::make_unique<bgp_ops::RouteSearchRoutes>(
        area, bgp_ops::RouteSearchRoutes::Deps{.bgp = bgp, .rpki = nullptr});
  }
  // The routes go before the server they share. The io thread is then stopped and joined while the
  // RIB still exists; destroying a joinable std::thread would end the process.
  ~Table() {
    routes.reset();
    bgp.reset();
    work.reset();
    io.stop();
    thread.join();
    pool.stop();
    pool.join();
  }

  base::IpAddress edge = base::IpAddress::v4(0x0A000002);
  AcceptAll policy;
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  rib::Rib rib;
  std::thread thread;
  base::WorkerPool pool;
  api::AreaContext area{.pool = pool,
                        .slow_pool = pool,
                        .router_pool = pool,
                        .broadcast = [](std::string, base::Json) {},
                        .changed = [] {},
                        .clock = base::Clock::real()};
  std::shared_ptr<RibControl> control;
  std::shared_ptr<bgp::Server> bgp;
  std::unique_ptr<bgp_ops::RouteSearchRoutes> routes;
};

// Built on the first call and shared by all four targets, so the costly feed happens once per
// process and outside the timed loop.
Table& table() {
  static Table t;
  return t;
}

void BM_RouteAnswer(benchmark::State& state) {
  Table& t = table();
  static const char* const kTargets[] = {
      "/api/routes",
      "/api/routes/search?prefix=0.0.0.0/0",
      "/api/looking-glass?prefix=0.0.0.0/0",
      "/api/looking-glass?prefix=1.2.3.4",
  };
  const char* target = kTargets[state.range(0)];
  state.SetLabel(target);
  // One request object serves every iteration; the handlers take it by non-const reference.
  auto request = http::Request::from_message(http::Message(http::Verb::get, target, 11));
  // This return comes before the prober starts, so no running thread is left behind.
  if (!request) {
    state.SkipWithError("bad target");
    return;
  }
  using Handler = http::Response (bgp_ops::RouteSearchRoutes::*)(http::Request&);
  // Indexed like kTargets: entries 2 and 3 are both the looking glass, once with a prefix and once
  // with a single address. The handler is called directly, so routing and guards are not part of
  // the time.
  const Handler handlers[] = {&bgp_ops::RouteSearchRoutes::handle_list_routes,
                              &bgp_ops::RouteSearchRoutes::handle_search_routes,
                              &bgp_ops::RouteSearchRoutes::handle_looking_glass,
                              &bgp_ops::RouteSearchRoutes::handle_looking_glass};
  const Handler handler = handlers[state.range(0)];

  std::atomic<bool> probing{true};
  std::atomic<std::int64_t> longest_wait_ns{0};
  std::thread prober([&] {
    while (probing) {
      auto t0 = std::chrono::steady_clock::now();
      (void)t.rib.counters(t.edge);
      auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      // Comparing and storing in two steps is enough because this thread is the only writer.
      if (waited > longest_wait_ns) longest_wait_ns = waited;
      // The pause keeps the probe from loading the lock itself, but makes it a sample: a hold
      // shorter than the pause can go unseen, while one of 50 ms is seen almost whole.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  long peak_growth = 0;
  std::size_t body = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long before = route_bench_rss_kib("VmRSS:");
    // On Linux, writing 5 here sets VmHWM back to the current resident size. Without it the peak
    // would still be that of an earlier iteration or of building the table. The temporary stream
    // closes at the end of the statement, so the reset is done before the call.
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    auto response = ((*t.routes).*handler)(*request);
    body = response.body.size();
    benchmark::DoNotOptimize(body);
    state.PauseTiming();
    peak_growth = std::max(peak_growth, route_bench_rss_kib("VmHWM:") - before);
    state.ResumeTiming();
  }
  probing = false;
  // Joined before the result is read and before the locals that the prober captured by reference
  // go away.
  prober.join();
  state.counters["body_kB"] = static_cast<double>(body) / 1000.0;
  // Nanoseconds to milliseconds: 2,500,000 gives 2.5.
  state.counters["max_lock_ms"] = static_cast<double>(longest_wait_ns.load()) / 1e6;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_growth) / 1024.0;
}
// The range must match the indexes of kTargets and handlers. Real time is used so that time spent
// blocked counts too.
BENCHMARK(BM_RouteAnswer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace cvbgp::api

BENCHMARK_MAIN();
