// The wave health monitor: a thread of its own that checks every wave one
// interval after its start and then once per interval, until the context it
// was started with ends or the monitor is destroyed (which joins it). A pass
// that runs long delays the next one; passes never overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/waves/wave_health_check.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace cvbgp::api {

inline constexpr std::chrono::seconds kWaveMonitorInterval{60};

class WaveMonitor {
 public:
  WaveMonitor(WaveHealthChecker& checker, base::Clock& clock) : checker_(checker), clock_(clock) {}
  ~WaveMonitor();
  WaveMonitor(const WaveMonitor&) = delete;
  WaveMonitor& operator=(const WaveMonitor&) = delete;

  // Starts the thread and returns; an interval of 0 or less means 60 s. A
  // second start while one runs does nothing.
  void start(const base::Context& ctx, std::chrono::steady_clock::duration interval);
  // Ends the thread and waits for it; a pass under way stops before its next wave.
  void stop();

  bool running() const { return running_; }
  int passes() const { return passes_; }

 private:
  WaveHealthChecker& checker_;
  base::Clock& clock_;
  std::mutex mu_;
  base::Context ctx_ = base::Context::background();
  std::thread thread_;
  std::atomic<bool> running_ = false;
  std::atomic<int> passes_ = 0;
};

}  // namespace cvbgp::api
