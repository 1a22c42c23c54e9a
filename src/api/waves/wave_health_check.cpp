/*
 * Probes a wave through one of its end routers, has the output judged and stores the resulting
 * health. check_wave() chooses the end and calls probe_wave_end(), which runs its commands one by
 * one against a common deadline. The store update then compares old and new state, which decides
 * whether a change is logged and broadcast. mu_ guards the timing alone; a probe copies it once,
 * so new values apply from the next probe on.
 */
#include "api/waves/wave_health_check.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/waves/wave_end_params.hpp"
#include "api/waves/wave_probe.hpp"
#include "base/duration.hpp"
#include "base/log.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::api {

void WaveHealthChecker::set_timing(WaveProbeTiming timing) {
  std::lock_guard lock(mu_);
  timing_ = timing;
}

WaveProbeTiming WaveHealthChecker::timing() const {
  std::lock_guard lock(mu_);
  return timing_;
}

void WaveHealthChecker::check_all_waves(const base::Context& ctx) {
  for (const auto& r : d_.store.list()) {
    // An ended context is noticed here before the next wave, and in a running probe before its
    // next command.
    if (ctx.done()) return;
    check_wave(r, ctx);
  }
}

base::Result<WaveHealth> WaveHealthChecker::probe_wave_end(const store::Router& router, std::string_view interface,
                                                           std::string_view far_loopback, const base::Context& ctx) {
  // The name becomes part of a router command below, so it is checked before a connection is
  // opened.
  if (auto ok = junos::check_interface(interface); !ok) return std::unexpected(ok.error());
  const auto t = timing();
  // Fixed before the session is requested, so that connecting uses up the end's time too. The
  // steady clock keeps the deadline unaffected by changes of the system time.
  const auto ends_at = std::chrono::steady_clock::now() + t.end_timeout;
  return d_.access.session(router.id, [&](junos::MX204& client, const store::Router&) -> base::Result<WaveHealth> {
    // The client times single commands only: each gets what is left of the
    // end's time, at most the command time-out.
    auto run = [&](const std::string& command) -> base::Result<junos::Reply> {
      if (ctx.done()) return base::fail("wave check cancelled");
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(ends_at - std::chrono::steady_clock::now());
      // Without this test a spent deadline would hand the client a zero or negative time-out.
      if (left <= std::chrono::milliseconds::zero())
        return base::fail("probe of {} timed out after {}", router.host,
                          base::format_duration(std::chrono::duration_cast<base::Duration>(t.end_timeout)));
      // With the default 20 s per command and 60 s per end, a command started after 50 s gets 10
      // s.
      client.set_command_timeout(std::min(left, t.command_timeout));
      return client.run_command(command);
    };
    const std::string iface_command = fmt::format("show interfaces {} terse", interface);
    auto iface = run(iface_command);
    // Two kinds of failure are told apart: run() itself failing, and a reply that carries an
    // error. For the interface and IS-IS commands either one ends the probe.
    if (!iface) return std::unexpected(iface.error());
    if (!iface->ok()) return std::unexpected(*iface->error);
    auto isis = run("show isis adjacency");
    if (!isis) return std::unexpected(isis.error());
    if (!isis->ok()) return std::unexpected(*isis->error);
    std::string bgp_text;
    if (!far_loopback.empty()) {
      // A failed summary only means the session is not seen as established.
      if (auto bgp = run("show bgp summary")) bgp_text = std::move(bgp->output);
    }
    return eval_wave_probe(interface, far_loopback, iface->output, isis->output, bgp_text);
  });
}

WaveHealth WaveHealthChecker::check_wave(const WaveRecord& record, const base::Context& ctx) {
  const auto& w = record.wave;
  // Returns before any probe or store update, so such a wave keeps its last health, time of check
  // included.
  if (w.status == "planned" || w.status == "decommissioned") return record.health;

  std::optional<WaveHealth> found;
  // The remote end is tried only if the local one is passed over or its probe fails. A probe that
  // completes ends the search, whatever state it found.
  for (const auto& [end, far] : {std::pair{&w.local, &w.remote}, std::pair{&w.remote, &w.local}}) {
    if (end->router.empty() || end->interface.empty()) continue;
    auto device = wave_device(d_.access.store(), end->router);
    // Passing over an end leaves `found` as it is; if both are passed over, the result is
    // "unknown" with kWaveNoEndRouter as the error.
    if (!device || device->key_path.empty()) continue;
    auto probed = probe_wave_end(*device, end->interface, far->backbone_ip, ctx);
    if (probed) {
      found = std::move(*probed);
      found->checked_via = device->host;
      break;
    }
    // Kept in case the other end yields nothing better. When both probes fail, the remote end's
    // error overwrites the local one's.
    found = WaveHealth{.state = "unknown", .checked_via = device->host, .error = probed.error().message()};
  }
  WaveHealth health = found ? std::move(*found) : WaveHealth{.state = "unknown", .error = std::string(kWaveNoEndRouter)};
  health.checked_at = d_.clock.wall();

  std::string from;
  bool changed = false;
  const bool stored = d_.store.update(w.code, [&](WaveRecord& r) {
    // The previous state is read from the stored record, not from `record`, which may have aged
    // during the probe. An unchanged state, such as "unknown" twice in a row, keeps its earlier
    // last_change while checked_at moves on.
    from = r.health.state;
    changed = health.state != from;
    health.last_change = changed ? health.checked_at : r.health.last_change;
    r.health = health;
  });
  if (!stored) return record.health;
  // A wave without an earlier state is being checked for the first time; that result is stored but
  // not announced.
  if (changed && !from.empty()) {
    base::log::warn("Wave health changed", {{"wave", w.code}, {"from", from}, {"to", health.state}});
    d_.broadcast("wave.health", base::Json{{"code", w.code}, {"state", health.state}});
  }
  return health;
}

}  // namespace cvbgp::api
