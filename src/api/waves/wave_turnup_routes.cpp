/*
 * Serves the previews of a wave's router and switch lines, the turn-up of one end and the wave's
 * health check. Each handler starts from its own copy of the record, fetched by the code in the
 * URL, so a registry change during a long SSH session does not alter the lines being pushed.
 * Previews put a generator's failure into the entry of the end concerned, while a turn-up refuses
 * on it before opening a session. Both turn-up routes share turn_up(), which checks the request,
 * finds the device, generates the lines, then archives, pushes and probes within one router
 * session.
 */
#include "api/waves/wave_turnup_routes.hpp"

#include <algorithm>
#include <climits>
#include <optional>

#include <fmt/format.h>

#include "api/routers/router_change_inputs.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/waves/wave_end_params.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"
#include "junos/views.hpp"
#include "junos/wave_config.hpp"
#include "junos/wave_switch_config.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kTurnupWaveNotFound = "wave not found";
constexpr int kWaveTurnupDefaultMinutes = 10;

// Zero minutes and an absent auto_confirm both mean that the caller left the choice open;
// turn_up() then takes 10 minutes and auto-confirm on. The optional keeps an explicit false apart
// from a missing field.
struct WaveTurnupBody {
  std::string pop;
  std::int64_t minutes = 0;
  std::optional<bool> auto_confirm;
};

base::Result<void> decode_json(const base::Json& j, WaveTurnupBody& out) {
  return base::ObjectReader(j)
      .required("pop", out.pop)
      .field("minutes", out.minutes)
      .field("auto_confirm", out.auto_confirm)
      .finish();
}

// Clamps before narrowing, since with a 32-bit int a plain cast could turn an out-of-range VLAN
// into a plausible one: 4294967396 would wrap to 100, but becomes 2147483647 here.
int wave_switch_vlan(std::int64_t vlan) { return static_cast<int>(std::clamp<std::int64_t>(vlan, INT_MIN, INT_MAX)); }

base::Result<junos::Lines> wave_switch_lines(const controlplane::Wave& w, const controlplane::WaveEnd& end) {
  return junos::generate_wave_switch_config(w.code, w.name, end.switch_port, end.router_port,
                                            wave_switch_vlan(end.vlan_id));
}

// What a turn-up says besides its lines, for a router or a switch.
struct TurnupTexts {
  std::string_view id_key;
  std::string_view source;
  std::string comment_suffix;
  std::string_view provisional;
  std::string_view confirmed;
  // Goes through fmt::runtime, so the placeholder is not checked at compile time and must match
  // the single argument turn_up() passes.
  std::string_view not_kept;  // one {} for the probe's account
};

const TurnupTexts& turnup_texts(bool switch_end) {
  static const TurnupTexts router{
      .id_key = "router_id",
      .source = "wave-turnup",
      .comment_suffix = " turn-up",
      .provisional = "commit is provisional \u2014 confirm on the router page once the wave verifies, or it rolls "
                     "back automatically",
      .confirmed = "turn-up committed and auto-confirmed (router stayed reachable) \u2014 run a wave check to "
                   "verify the iBGP session establishes once the far end is up",
      .not_kept = "auto-confirm did not keep the change: {} \u2014 confirm on the router page if the box is "
                  "healthy, or let it roll back",
  };
  static const TurnupTexts device{
      .id_key = "switch_id",
      .source = "wave-switch-turnup",
      .comment_suffix = " switch turn-up",
      .provisional = "commit is provisional \u2014 confirm on the device page once the wave verifies, or the "
                     "switch rolls back automatically",
      .confirmed = "switch config committed and auto-confirmed (device stayed reachable)",
      .not_kept = "auto-confirm did not keep the change: {} \u2014 confirm on the device page if it's healthy, or "
                  "let it roll back",
  };
  return switch_end ? device : router;
}

}  // namespace

void WaveTurnupRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Binds a member handler to a pool, so one table entry decides where its work runs. The closure
  // keeps `this`, hence the lifetime rule on add_to().
  auto on = [this](base::WorkerPool& pool, http::Response (WaveTurnupRoutes::*handler)(http::Request&)) {
    return http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); });
  };
  // A turn-up connects, reads the whole configuration, commits and probes;
  // a check probes at most two ends of 60 s each.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  routes.add(Access::api, Verb::get, "/waves/:code/junos", on(ctx_.pool, &WaveTurnupRoutes::handle_wave_junos));
  routes.add(Access::api, Verb::get, "/waves/:code/switch-junos",
             on(ctx_.pool, &WaveTurnupRoutes::handle_wave_switch_junos));
  routes.add_guarded(Access::api, Verb::post, "/waves/:code/turnup", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     on(ctx_.router_pool, &WaveTurnupRoutes::handle_wave_turnup), slow);
  routes.add_guarded(Access::api, Verb::post, "/waves/:code/switch-turnup", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     on(ctx_.router_pool, &WaveTurnupRoutes::handle_wave_switch_turnup), slow);
  routes.add(Access::api, Verb::post, "/waves/:code/check", on(ctx_.router_pool, &WaveTurnupRoutes::handle_wave_check),
             slow);
}

http::Response WaveTurnupRoutes::handle_wave_junos(http::Request& req) {
  auto r = d_.store.get(req.param("code"));
  if (!r) return http::error(http::Status::not_found, kTurnupWaveNotFound);
  base::Json ends = base::Json::object();
  for (const auto& [pop, end] : r->ends()) {
    base::Json entry{{"router", end.router}};
    if (auto lines = junos::generate_wave_config(wave_end_params(d_.bgp, r->wave, end)))
      entry["commands"] = *lines;
    else
      entry["error"] = lines.error().message();
    // An unregistered host only leaves router_id and onboarded out, so the lines can be previewed
    // before the router is registered.
    if (auto device = wave_device(d_.access.store(), end.router)) {
      entry["router_id"] = device->id;
      entry["onboarded"] = device->is_onboarded;
    }
    ends[pop] = std::move(entry);
  }
  return http::json(base::Json{{"code", r->wave.code}, {"ends", std::move(ends)}});
}

http::Response WaveTurnupRoutes::handle_wave_switch_junos(http::Request& req) {
  auto r = d_.store.get(req.param("code"));
  if (!r) return http::error(http::Status::not_found, kTurnupWaveNotFound);
  base::Json ends = base::Json::object();
  for (const auto& [pop, end] : r->ends()) {
    if (end.switch_host.empty()) continue;
    base::Json entry{{"switch", end.switch_host}, {"vlan", end.vlan_id}};
    if (auto lines = wave_switch_lines(r->wave, end))
      entry["commands"] = *lines;
    else
      entry["error"] = lines.error().message();
    if (auto device = wave_device(d_.access.store(), end.switch_host)) {
      entry["switch_id"] = device->id;
      entry["onboarded"] = device->is_onboarded;
    }
    ends[pop] = std::move(entry);
  }
  // Copies `ends` instead of moving it, because the next line still tests whether it is empty.
  base::Json answer{{"code", r->wave.code}, {"ends", ends}};
  if (ends.empty()) answer["note"] = "no end of this wave has an aggregation switch configured";
  return http::json(answer);
}

http::Response WaveTurnupRoutes::handle_wave_turnup(http::Request& req) { return turn_up(req, false); }
http::Response WaveTurnupRoutes::handle_wave_switch_turnup(http::Request& req) { return turn_up(req, true); }

// Input errors and a missing device or key are answered before a session is opened, so the device
// is untouched in those cases. Once the push has gone through, the answer says "pushed" even if
// the probe did not keep the commit; the caller tells the cases apart by auto_confirmed.
http::Response WaveTurnupRoutes::turn_up(http::Request& req, bool switch_end) {
  auto r = d_.store.get(req.param("code"));
  if (!r) return http::error(http::Status::not_found, kTurnupWaveNotFound);
  const auto& w = r->wave;
  WaveTurnupBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // Anything below 1 counts as not given: 0 and -5 become 10, while 15 stays 15. The range check
  // runs on the 64-bit value, so the cast after it cannot hide a huge number by wrapping.
  const std::int64_t window = body.minutes < 1 ? kWaveTurnupDefaultMinutes : body.minutes;
  if (auto ok = check_confirm_minutes(window); !ok) return http::bad_request(ok.error());
  const int minutes = static_cast<int>(window);
  const bool auto_confirm = body.auto_confirm.value_or(true);

  // Kept in a local because `it` and `end` refer into it until the session is over.
  const auto ends = r->ends();
  // Lower-cased to meet the form validate_wave() gives POP codes, so "HOU" selects the end stored
  // as "hou".
  auto it = ends.find(base::to_lower(body.pop));
  if (it == ends.end()) return http::error(http::Status::bad_request, "pop is not an end of this wave");
  const auto& end = it->second;

  routers::RouterRecord device;
  // A Result needs a value or an error from the start; each branch below either assigns the
  // generated lines or returns, so this text does not reach a caller.
  base::Result<junos::Lines> lines = base::fail("no lines");
  if (switch_end) {
    if (end.switch_host.empty())
      return http::error(http::Status::bad_request, "this end has no aggregation switch configured");
    device = wave_device(d_.access.store(), end.switch_host);
    if (!device)
      return http::error(http::Status::bad_request, "no registered device with host " + end.switch_host +
                                                        " \u2014 register the switch (role \"switch\") and onboard it first");
    // Without a key path no session is attempted, so the operator is told the next step instead of
    // getting a connection error.
    if (device->key_path.empty())
      return http::error(http::Status::bad_request, "switch has no SSH key \u2014 generate + onboard first");
    lines = wave_switch_lines(w, end);
  } else {
    device = wave_device(d_.access.store(), end.router);
    if (!device)
      return http::error(http::Status::bad_request,
                         "no registered router with host " + end.router + " \u2014 onboard it first");
    if (device->key_path.empty())
      return http::error(http::Status::bad_request, "router has no SSH key \u2014 generate + onboard first");
    lines = junos::generate_wave_config(wave_end_params(d_.bgp, w, end));
  }
  if (!lines) return http::bad_request(lines.error());
  const auto& commands = *lines;
  const auto& texts = turnup_texts(switch_end);

  // The lambda's response comes back as the value in `done`. A rejected push is therefore a value,
  // already turned into a response inside, while the error side describes the session itself.
  auto done = d_.access.with_router(device->id, [&](junos::MX204& client, const store::Router& dev) {
    // Has to come before the push, as afterwards the device would return the new configuration.
    // Without an archive the read is skipped too.
    if (d_.configs) {
      // What the turn-up replaces; a failed read or save does not stop it.
      auto text = junos::get_config_set(client);
      // Blank text is treated like a failed read, so the archive gets no empty entry.
      if (text && !base::trim_space(*text).empty()) {
        auto saved = d_.configs->save_config(dev.id, *text, texts.source, "",
                                             "pre wave " + w.code + texts.comment_suffix);
        if (!saved) base::log::warn("Failed to archive config before wave turn-up", {{"router", dev.id}, {"error", saved.error()}});
      }
    }
    auto pushed = d_.changes.push_and_probe(client, dev.id, commands, minutes, auto_confirm);
    client.close();
    if (!pushed.reply.ok())
      return http::json(http::Status::bad_gateway,
                        base::Json{{"error", pushed.reply.error->message()}, {"output", pushed.reply.output}});
    if (switch_end)
      base::log::info("Wave switch config pushed (commit confirmed)",
                      {{"wave", w.code},
                       {"pop", body.pop},
                       {"switch", dev.host},
                       {"vlan", end.vlan_id},
                       {"confirm_minutes", static_cast<std::int64_t>(minutes)},
                       {"auto_confirm", auto_confirm}});
    else
      base::log::info("Wave turn-up pushed (commit confirmed)", {{"wave", w.code},
                                                                 {"pop", body.pop},
                                                                 {"router", dev.host},
                                                                 {"confirm_minutes", static_cast<std::int64_t>(minutes)},
                                                                 {"auto_confirm", auto_confirm}});
    base::Json answer{{"status", "pushed"},
                      {std::string(texts.id_key), dev.id},
                      {"commands", commands},
                      {"output", pushed.reply.output},
                      {"confirm_minutes", minutes}};
    // Covers auto-confirm turned off and a push that came back without a probe result. In both
    // cases the note asks the operator to confirm by hand before the window ends.
    if (!auto_confirm || !pushed.kept) {
      answer["auto_confirmed"] = false;
      answer["note"] = std::string(texts.provisional);
      return http::json(answer);
    }
    const auto& kept = *pushed.kept;
    answer["auto_confirmed"] = kept.confirmed;
    answer["detail"] = kept.message;
    if (kept.error) answer["auto_confirm_error"] = kept.error->message();
    // The reason is the probe's message, or the error's text when that message is empty: with no
    // message and the error "timeout", the note starts "auto-confirm did not keep the change:
    // timeout".
    answer["note"] = kept.confirmed ? std::string(texts.confirmed)
                                    : fmt::format(fmt::runtime(texts.not_kept),
                                                  kept.message.empty() && kept.error ? kept.error->message() : kept.message);
    if (!switch_end)
      base::log::info("Wave turn-up auto-confirm result",
                      {{"wave", w.code}, {"pop", body.pop}, {"auto_confirmed", kept.confirmed}, {"detail", kept.message}});
    return http::json(answer);
  });
  // A device that could not be reached gives 502, as the failure lies behind this server; other
  // session failures give 400.
  if (!done) {
    const auto status =
        done.error().kind == routers::SessionFailure::connect ? http::Status::bad_gateway : http::Status::bad_request;
    return http::error(status, done.error().error);
  }
  return std::move(*done);
}

// Probes the copied record and answers the result; this handler itself writes no health back to
// the registry.
http::Response WaveTurnupRoutes::handle_wave_check(http::Request& req) {
  const std::string code(req.param("code"));
  auto r = d_.store.get(code);
  if (!r) return http::error(http::Status::not_found, kTurnupWaveNotFound);
  auto health = d_.checker.check_wave(*r, req.context());
  return http::json(base::Json{{"code", code}, {"health", health}});
}

}  // namespace cvbgp::api
