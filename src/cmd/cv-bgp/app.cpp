#include "cmd/cv-bgp/app.hpp"

#include <csignal>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "base/log.hpp"
#include "cmd/cv-bgp/bgp_neighbor_source.hpp"
#include "cmd/cv-bgp/build_info.hpp"
#include "cmd/cv-bgp/flags.hpp"
#include "cmd/cv-bgp/process_limits.hpp"
#include "cmd/cv-bgp/run_modes.hpp"
#include "cmd/cv-bgp/updater_setup.hpp"
#include "config/config.hpp"
#include "metrics/exporter.hpp"

namespace cvbgp::cmd {

namespace {

std::string_view signal_name(int signo) {
  switch (signo) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

}  // namespace

int run(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "cv-bgp";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagParse parsed = parse_flags(args);
  if (parsed.outcome == FlagParse::Outcome::help) {
    std::fputs(usage(program).c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == FlagParse::Outcome::error) {
    std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), usage(program).c_str());
    return 2;
  }
  const Flags& flags = parsed.flags;
  if (flags.version) {
    std::printf("cv-bgp %.*s (built %.*s)\n", static_cast<int>(version().size()), version().data(),
                static_cast<int>(build_time().size()), build_time().data());
    return 0;
  }

  apply_process_limits();
  // Before set-up the logger writes JSON lines on stderr.
  auto loaded = config::load(flags.config);
  if (!loaded) log::fatal("Failed to load config", {{"error", loaded.error()}});
  const config::Config& cfg = *loaded;

  log::setup(cfg.logging.level, cfg.logging.format, cfg.logging.output);
  log::info("Starting cv-bgp", {{"version", version()},
                                {"build_time", build_time()},
                                {"mode", cfg.mode},
                                {"asn", cfg.server.asn},
                                {"router_id", cfg.server.router_id}});

  auto root = base::Context::background();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  unsigned n_io = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < n_io; ++i) io_threads.emplace_back([&io] { io.run(); });
  base::WorkerPool workers(8);
  // Slow work has its own threads, so that a slow edge or feed never holds the API's.
  base::WorkerPool slow_workers(4);
  // Router SSH sessions wait on routers for minutes: never on the API's threads.
  base::WorkerPool router_workers(16);
  auto stop_threads = [&] {
    work.reset();
    io.stop();
    for (auto& t : io_threads) t.join();
  };

  auto started = start_bgp(cfg);
  if (!started) log::fatal("Failed to start BGP server", {{"error", started.error()}});
  std::shared_ptr<bgp::Server> bgp = *started;
  bgp->set_wave_local_prefs(cfg.policies.wave_local_pref, cfg.policies.wave_fallback_local_pref);

  // One updater in both modes; only the central's admin API asks it by hand.
  auto updater = build_updater(cfg.update, io.get_executor(), slow_workers);
  if (cfg.update.enabled) updater->run(root);

  // The definitions exist whatever the configuration says; only the loop and
  // the listener depend on metrics.enabled.
  metrics::Exporter exporter;
  BgpNeighborSource neighbors(*bgp);
  if (cfg.metrics.enabled)
    exporter.start(io.get_executor(), root, neighbors,
                   {.listen = cfg.metrics.listen,
                    .max_connections_per_address = static_cast<std::size_t>(cfg.admin.max_connections_per_address)});

  // The handler goes in before the mode starts, so a signal that arrives while
  // the mode's listeners come up is held and handled once start-up is done
  // (the "started" line is then always followed by a clean stop).
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  std::promise<int> caught;
  signals.async_wait([&caught](const boost::system::error_code& ec, int signo) {
    if (!ec) caught.set_value(signo);
  });

  Runtime rt{root, io, workers, slow_workers, router_workers, cfg, bgp, flags.config, updater};
  auto mode = cfg.is_edge() ? run_edge(rt) : run_central(rt);

  int signo = caught.get_future().get();
  // Later signals are ignored while the shutdown runs.
  signals.async_wait([](const boost::system::error_code&, int) {});

  log::info("Shutting down", {{"signal", signal_name(signo)}});
  root.cancel();
  bgp->stop();
  // The last line once no task is left that could still log; what the mode
  // built goes only after that.
  stop_threads();
  workers.stop();
  slow_workers.stop();
  router_workers.stop();
  workers.join();
  slow_workers.join();
  router_workers.join();
  log::info("cv-bgp stopped");
  mode.reset();
  return 0;
}

}  // namespace cvbgp::cmd
