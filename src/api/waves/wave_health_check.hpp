// The wave health check: one wave probed from one of its end routers (the
// local end first, then the remote), the result stored in its registry
// record, a change of state logged and sent as "wave.health". The monitor,
// the check route and the deployer's workflow share it.
//
// Blocking (SSH): run it on the router pool or a thread of its own. No lock
// is held while probing; the later of two checks of one wave wins. Never
// saves the state file: health reaches it with the next save.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "api/waves/wave_record.hpp"
#include "api/waves/wave_store.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "routers/router_access.hpp"
#include "store/router.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kWaveNoEndRouter = "no onboarded router at either end";

// How long one end's probe may take: each command, and the whole probe
// (connection and commands) of one end.
struct WaveProbeTiming {
  std::chrono::milliseconds command_timeout = std::chrono::seconds(20);
  std::chrono::milliseconds end_timeout = std::chrono::seconds(60);
};

class WaveHealthChecker {
 public:
  struct Deps {
    WaveStore& store;
    const routers::RouterAccess& access;
    std::function<void(std::string, base::Json)> broadcast;  // type, data
    base::Clock& clock;
  };
  explicit WaveHealthChecker(Deps deps) : d_(std::move(deps)) {}

  void set_timing(WaveProbeTiming timing);
  WaveProbeTiming timing() const;

  // Every wave in code order, one after another; stops between waves once
  // `ctx` has ended.
  void check_all_waves(const base::Context& ctx);

  // Probes the wave of `record` (a copy) and stores the result; a "planned"
  // or "decommissioned" wave is left alone. The health now stored (the
  // record's own when nothing was probed or the wave is gone).
  WaveHealth check_wave(const WaveRecord& record, const base::Context& ctx = base::Context::background());

  // One end's probe over one connection: the interface's terse listing, the
  // IS-IS adjacencies and, with a far loopback, the BGP summary. Fails with
  // the interface's check, the connection's or a command's error.
  base::Result<WaveHealth> probe_wave_end(const store::Router& router, std::string_view interface,
                                          std::string_view far_loopback,
                                          const base::Context& ctx = base::Context::background());

 private:
  Deps d_;
  mutable std::mutex mu_;
  WaveProbeTiming timing_;
};

}  // namespace cvbgp::api
