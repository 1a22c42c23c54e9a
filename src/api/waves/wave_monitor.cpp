/*
 * Runs the wave checks on one background thread: start derives a cancellable context and launches
 * the loop, stop cancels that context and joins, and mu_ keeps the two from overlapping.
 */
#include "api/waves/wave_monitor.hpp"

#include "base/duration.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::api {

WaveMonitor::~WaveMonitor() { stop(); }

void WaveMonitor::start(const base::Context& ctx, std::chrono::steady_clock::duration interval) {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  if (interval <= std::chrono::steady_clock::duration::zero()) interval = kWaveMonitorInterval;
  ctx_ = ctx.with_cancel();
  // Set before the thread exists, so it cannot overwrite the false the loop stores on its way out.
  running_ = true;
  base::log::info("Wave health monitor started",
                  {{"interval", base::format_duration(std::chrono::duration_cast<base::Duration>(interval))}});
  thread_ = std::thread([this, ctx = ctx_, interval] {
    while (base::block_for(ctx, interval, clock_)) {
      checker_.check_all_waves(ctx);
      ++passes_;
    }
    running_ = false;
  });
}

void WaveMonitor::stop() {
  std::lock_guard lock(mu_);
  if (!thread_.joinable()) return;
  ctx_.cancel();
  thread_.join();
}

}  // namespace cvbgp::api
