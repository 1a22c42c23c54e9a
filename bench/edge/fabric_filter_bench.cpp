// The edge's fabric import filter at full table: 1M IPv4 paths held from the
// central route reflector, fed over loopback by the route-reflector
// benchmark's source, each tagged by one of five fabric edges (three of them
// mapped to a backbone next hop). Timed until the RIB is idle again:
//   - the speaker's bare inbound soft reset of the central's table;
//   - one filter rebuild: objects, assignment, inbound soft reset;
//   - a flip of the three mapped targets' backbone health, each flip asking
//     for a rebuild at once from a thread of its own;
//   - the same flip asked once;
//   - the same flip as the backbone checker makes it: one poll finds all
//     three targets changed and hands the rebuilds to the workers.
// Three runs of each, medians, and their ratios to the bare soft reset; the
// process's CPU time beside the wall time, as a loaded machine stretches the
// latter.
//
//   fabric_filter_bench [paths]      (1000000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "bgp/server.hpp"
#include "edge/backbone_checker.hpp"
#include "edge/server.hpp"
#include "speaker/speaker.hpp"
#include "support/peers/rr/route_mix.hpp"
#include "support/peers/rr/route_source.hpp"

namespace {

using namespace cvbgp;
using Clock = std::chrono::steady_clock;

constexpr const char* kCentral = "127.0.135.1";
constexpr const char* kEdge = "127.0.135.2";
constexpr std::uint32_t kAsn = 65550;
constexpr int kEdges = 5;   // fabric edges whose tags are accepted
constexpr int kMapped = 3;  // of those, with a backbone next hop
constexpr int kRuns = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "fabric_filter_bench: %s\n", what.c_str());
  std::exit(1);
}

// Backbone health the bench flips by hand.
class FlippedHealth final : public edge::BackboneHealth {
 public:
  bool is_backbone_up(std::string_view ip) const override {
    std::lock_guard lock(mu_);
    auto it = up_.find(std::string(ip));
    return it != up_.end() && it->second;
  }
  void set_targets(std::vector<edge::BackboneTarget> targets) override {
    std::lock_guard lock(mu_);
    for (const auto& t : targets) up_.try_emplace(t.backbone_ip, true);
  }
  void set(const std::string& ip, bool up) {
    std::lock_guard lock(mu_);
    up_[ip] = up;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, bool> up_;
};

std::string fabric_tag(int edge) { return fmt::format("{}:1:{}", kAsn, 100 + edge); }
std::string backbone_ip(int edge) { return fmt::format("10.255.135.{}", edge + 1); }

bgp::FabricConfig fabric_config() {
  bgp::FabricConfig c;
  c.fabric_id = "bench-fabric";
  for (int e = 0; e < kEdges; ++e) c.accept_communities.push_back(fabric_tag(e));
  for (int e = 0; e < kMapped; ++e)
    c.next_hop_map.push_back({.community = fabric_tag(e), .backbone_ip = backbone_ip(e), .edge_name = fmt::format("edge{}", e)});
  return c;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto of = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return of(u.ru_utime) + of(u.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t held_paths(speaker::Speaker& sp) {
  auto peers = sp.list_peers(base::Context::background(), std::string(kCentral));
  if (!peers || peers->empty()) return 0;
  auto it = peers->front().counters.find(speaker::kIpv4Unicast);
  return it == peers->front().counters.end() ? 0 : it->second.received;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t paths = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  base::log::setup("error", "json", "");

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 2; ++i) io_threads.emplace_back([&io] { io.run(); });
  base::WorkerPool workers(2);
  const auto ctx = base::Context::background();

  auto sp = std::make_shared<speaker::Speaker>();
  if (auto started = sp->start(ctx, {.asn = kAsn, .router_id = kEdge, .listen_port = 0}); !started)
    die("speaker: " + started.error().message());
  auto bgp = std::make_shared<bgp::Server>(
      bgp::ServerConfig{.asn = kAsn, .router_id = kEdge, .listen_port = -1, .cluster_id = kEdge, .rr_enabled = true},
      sp);
  if (auto added = bgp->add_ibgp_neighbor(ctx, kCentral, "Central RR", "Central Route Reflector"); !added)
    die("central neighbour: " + added.error().message());

  // The central's table, every group tagged by one fabric edge as the
  // central tags what it learnt from each.
  auto mix = test::rr::make_route_mix(paths, false, base::IpAddress::parse(kCentral).value());
  for (std::size_t g = 0; g < mix.groups.size(); ++g)
    mix.groups[g].attributes.large_communities.push_back(
        *speaker::LargeCommunity::parse(fabric_tag(static_cast<int>(g % kEdges))));
  auto encoded = test::rr::RouteSource::encode(mix);
  if (!encoded) die("encode: " + encoded.error().message());
  auto source = test::rr::RouteSource::connect(
      {.local_address = kCentral, .remote_address = kEdge, .remote_port = sp->listening_port(), .asn = kAsn},
      std::move(*encoded));
  if (!source) die("central session: " + source.error().message());
  const auto fed_from = (*source)->start();
  while (held_paths(*sp) < mix.path_count()) {
    if (auto failed = (*source)->failure(); !failed.empty()) die("central session: " + failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sp->wait_idle();
  std::printf("held %zu IPv4 paths from the central in %.0f ms\n", mix.path_count(), ms(Clock::now() - fed_from));

  config::Config cfg;
  cfg.mode = "edge";
  cfg.server.asn = kAsn;
  cfg.server.router_id = kEdge;
  cfg.edge.short_name = "bench";
  cfg.edge.central_rr = kCentral;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("fabric-filter-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  cfg.edge.state_path = (dir / "edge-state.json").string();
  edge::Server edge(cfg, bgp, io.get_executor(), workers);
  auto health = std::make_shared<FlippedHealth>();
  edge.set_backbone_health(health);
  // The first push installs the filter; from here every run judges the same table.
  edge.receive_fabric_config(fabric_config());
  sp->wait_idle();

  struct Runs {
    std::vector<double> wall, cpu;
  };
  auto timed = [&](auto&& step) {
    Runs runs;
    for (int r = 0; r < kRuns; ++r) {
      const auto t0 = Clock::now();
      const double c0 = cpu_ms();
      step();
      sp->wait_idle();
      runs.wall.push_back(ms(Clock::now() - t0));
      runs.cpu.push_back(cpu_ms() - c0);
    }
    return runs;
  };

  const auto bare = timed([&] {
    (void)sp->soft_reset(ctx, kCentral, speaker::SoftResetDirection::in, "bench");
  });
  const auto rebuild = timed([&] { edge.rebuild_fabric_import_filter(); });
  bool up = true;
  const auto flip = timed([&] {
    up = !up;
    std::vector<std::thread> flips;
    for (int e = 0; e < kMapped; ++e)
      flips.emplace_back([&, e] {
        health->set(backbone_ip(e), up);
        edge.rebuild_fabric_import_filter();
      });
    for (auto& t : flips) t.join();
  });

  // The same change asked for once: what the flip costs the RIB alone.
  const auto flip_once = timed([&] {
    up = !up;
    for (int e = 0; e < kMapped; ++e) health->set(backbone_ip(e), up);
    edge.rebuild_fabric_import_filter();
  });

  // The backbone checker's own path: its poll answers for every target at
  // once, and each flip's rebuild job runs on a worker as the edge wires it.
  std::atomic<bool> router_up{true};
  auto checker = std::make_shared<edge::BackboneChecker>(
      edge::SNMPConfig{.host = "bench-mx"}, [&](const edge::SNMPConfig&) -> std::expected<edge::SnmpReading, edge::SnmpFailure> {
        if (router_up) return edge::SnmpReading{.uptime_ticks = 100, .sys_name = "bench-mx"};
        return std::unexpected(edge::SnmpFailure{.message = "timeout"});
      });
  std::mutex jobs_mu;
  std::condition_variable jobs_cv;
  int jobs_running = 0;
  // As the edge wires it: a result the filter was not built with asks for a rebuild.
  checker->set_on_result(
      [&](const edge::BackboneTarget& target, bool up) -> std::function<void()> {
        if (!edge.filter_built_differs(target.backbone_ip, up)) return {};
        return edge.fabric_rebuild_job();
      },
      [&](std::function<void()> job) {
        {
          std::lock_guard l(jobs_mu);
          ++jobs_running;
        }
        workers.post([&, job = std::move(job)] {
          job();
          std::lock_guard l(jobs_mu);
          --jobs_running;
          jobs_cv.notify_all();
        });
      });
  std::vector<edge::BackboneTarget> targets;
  for (const auto& e : fabric_config().next_hop_map)
    targets.push_back({.edge_name = e.edge_name, .backbone_ip = e.backbone_ip, .community = e.community});
  checker->set_targets(targets);
  edge.set_backbone_health(checker);
  auto poll = [&] {
    checker->check_all();
    std::unique_lock l(jobs_mu);
    jobs_cv.wait(l, [&] { return jobs_running == 0; });
  };
  // The first poll finds the targets as the bench's health left them.
  router_up = up;
  poll();
  sp->wait_idle();
  const auto checker_flip = timed([&] {
    router_up = !router_up;
    poll();
  });

  auto row = [&](const char* name, const Runs& runs, double target) {
    const double m = median(runs.wall), c = median(runs.cpu);
    std::printf("%-38s %8.1f ms  (runs %.1f, %.1f, %.1f)  cpu %8.1f ms", name, m, runs.wall[0], runs.wall[1],
                runs.wall[2], c);
    if (target > 0) {
      const double ratio = m / median(bare.wall);
      std::printf("  %.2fx bare (cpu %.2fx), target %.1fx: %s", ratio, c / median(bare.cpu), target,
                  ratio <= target ? "met" : "MISSED");
    } else if (&runs != &bare) {
      std::printf("  %.2fx bare (cpu %.2fx)", m / median(bare.wall), c / median(bare.cpu));
    }
    std::printf("\n");
  };
  row("bare inbound soft reset", bare, 0);
  row("fabric filter rebuild", rebuild, 1.2);
  row("flip of 3 backbone targets", flip, 2.2);
  row("the same flip, one rebuild asked", flip_once, 0);
  row("the same flip, from the checker's poll", checker_flip, 0);

  source->reset();
  (void)sp->stop(ctx);
  work.reset();
  io.stop();
  for (auto& t : io_threads) t.join();
  workers.stop();
  workers.join();
  std::filesystem::remove_all(dir);
  return 0;
}
