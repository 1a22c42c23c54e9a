// The field deployer's side of the wave registry: the plan the tool applies
// on site, the stage reports in a wave's deploy log, and the move of a
// turning-up wave to live once the central's own probe finds it up.
//
// No registry lock is held across a generator call, a probe, a save or a
// broadcast: every read and write here is one registry operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/waves/wave_record.hpp"
#include "api/waves/wave_service.hpp"
#include "api/waves/wave_store.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

// What a report's message and output may hold, in bytes, before the mark.
inline constexpr std::size_t kDeployMessageLimit = 2048;
inline constexpr std::size_t kDeployOutputLimit = 16384;
inline constexpr std::string_view kDeployTruncatedMark = "\u2026 [truncated]";

// The address of a point-to-point text without its length: the text before
// the first "/", or the whole text when it has none or begins with one.
std::string ip_of_ptp(std::string_view address);

// `text` cut back to the last whole UTF-8 character within `limit` bytes,
// followed by the mark, when it is longer than `limit`; else unchanged.
std::string cut_deploy_text(std::string text, std::size_t limit);

// The plan of a wave (a copy of its record): per end, keyed by lower-case
// POP, the router's and the switch's commands (or the generator's error),
// the inventory records of both devices and the verify commands. Built
// fresh each time, never stored.
base::Json build_wave_plan(const WaveRecord& record, const routers::RouterStore& routers, std::uint32_t local_asn,
                           std::uint32_t wave_local_pref);

// Stamps `event` with `now`, cuts its message and output and appends it to
// the wave's deploy log (the registry keeps the newest ones). False when the
// code is unknown. Neither saves nor broadcasts.
bool append_deploy_event(WaveStore& store, std::string_view code, WaveDeployEvent event, base::Time now);

// A "turning_up" wave whose stored health is "up" becomes "live", tested
// and set under one write lock, so concurrent callers move it once; then,
// unlocked, the log line and the registry's change tail ("status:live").
// True when this call moved it. Blocks on the state save: run on a pool.
bool maybe_go_live(WaveService& waves, const base::Context& ctx, const std::string& code, base::Time now);

}  // namespace cvbgp::api
