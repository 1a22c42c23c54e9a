/*
 * Takes a wave from creation to live on behalf of a field deployer. Creation stores the wave as
 * "turning_up" and answers with its plan, which can be fetched again later. Stage reports are
 * appended to the wave as deploy events, and a successful late stage or an explicit check probes
 * the wave and then lets maybe_go_live decide on the status. Handlers work on records fetched from
 * the wave store, which may change or lose the wave meanwhile, so they look it up again by code
 * after a step that writes.
 */
#include "api/deployer/deployer_wave_routes.hpp"

#include <algorithm>

#include "api/auth/actor_name.hpp"
#include "api/deployer/deployer_waves.hpp"
#include "api/fixed_tables.hpp"
#include "api/routers/router_routes.hpp"
#include "api/waves/wave_validation.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kDeployerWaveNotFound = "wave not found";

http::Response deployer_wave_not_found() { return http::error(http::Status::not_found, kDeployerWaveNotFound); }

// Lookups use the lower-case form, so "/waves/ABC/plan" finds the wave "abc".
std::string wave_path_code(const http::Request& req) { return base::to_lower(req.param("code")); }

// One stage report. An empty pop means the report concerns the wave as a whole rather than one of
// its ends.
struct DeployerWaveReport {
  std::string pop;
  std::string stage;
  bool ok = false;
  std::string message;
  std::string output;
};

base::Result<void> decode_json(const base::Json& j, DeployerWaveReport& out) {
  return base::ObjectReader(j)
      .field("pop", out.pop)
      .required("stage", out.stage)
      .required("ok", out.ok)  // present; false is a report too
      .field("message", out.message)
      .field("output", out.output)
      .finish();
}

// Joined from deployer_stages(), the list the check uses, so the error text follows any change to
// the stages.
std::string deployer_stage_list() {
  std::string out;
  for (auto s : deployer_stages()) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

void DeployerWaveRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  using Handler = http::Response (DeployerWaveRoutes::*)(http::Request&);
  auto on = [this](base::WorkerPool& pool, Handler handler) {
    return http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); });
  };
  // A report of "verified" or "live" and the check probe up to two ends of
  // 60 s each over SSH.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  routes.add(Access::deployer, Verb::post, "/waves", on(ctx_.slow_pool, &DeployerWaveRoutes::handle_create_wave));
  routes.add(Access::deployer, Verb::get, "/waves/:code/plan", on(ctx_.pool, &DeployerWaveRoutes::handle_wave_plan));
  routes.add(Access::deployer, Verb::post, "/waves/:code/report",
             on(ctx_.router_pool, &DeployerWaveRoutes::handle_wave_report), slow);
  routes.add(Access::deployer, Verb::post, "/waves/:code/check",
             on(ctx_.router_pool, &DeployerWaveRoutes::handle_wave_check), slow);
}

// The AS number and local preference are read at each call, so a plan fetched later can differ
// from the one given at creation.
base::Json DeployerWaveRoutes::plan(const WaveRecord& record) const {
  return build_wave_plan(record, d_.routers, d_.bgp.local_asn(), d_.bgp.wave_local_prefs().wave);
}

// Reads the store again rather than taking the caller's record, so the answer shows what a probe
// or a move to live has just changed. A wave removed in between answers 404.
http::Response DeployerWaveRoutes::status_answer(const std::string& code) const {
  auto r = d_.waves.store().get(code);
  if (!r) return deployer_wave_not_found();
  return http::json(base::Json{{"wave_status", r->wave.status}, {"health", r->health}});
}

http::Response DeployerWaveRoutes::handle_create_wave(http::Request& req) {
  controlplane::Wave w;
  if (auto b = req.bind_json(w); !b) return http::bad_request(b.error());
  // Set before validation and over whatever the client sent, so a deployer cannot create a wave
  // that is already live.
  w.status = "turning_up";
  if (auto v = validate_wave(w); !v) return http::bad_request(v.error());
  // From here on the handler uses the stored record, not w, because insertion may allocate
  // addresses that the request left out.
  auto stored = d_.waves.insert_wave(w);
  if (!stored) {
    // A taken code answers 409, so a client can tell it from the other insertion failures, which
    // answer 400.
    if (stored.error() == err_wave_exists())
      return http::error(http::Status::conflict, "wave " + w.code + " already exists");
    return http::bad_request(stored.error().wrap("ip allocation"));
  }
  const std::string by = actor_name(req);
  const std::string& code = stored->record.wave.code;
  append_deploy_event(d_.waves.store(), code,
                      WaveDeployEvent{.actor = by, .stage = "plan_fetched", .ok = true,
                                      .message = "wave created by deployer"},
                      ctx_.clock.wall());
  base::log::info("Wave created via deployer API", {{"wave", code}, {"by", by}, {"allocated", stored->notes}});
  d_.waves.wave_mutated(req.context(), code, "created");
  // Built from the record that the insertion returned. The event appended above is missing from
  // that copy, which does no harm, as the plan uses only the wave and its ends.
  base::Json answer = plan(stored->record);
  answer["allocated"] = base::list_or_null(stored->notes);
  return http::json(http::Status::created, answer);
}

http::Response DeployerWaveRoutes::handle_wave_plan(http::Request& req) {
  auto r = d_.waves.store().get(wave_path_code(req));
  if (!r) return deployer_wave_not_found();
  return http::json(plan(*r));
}

// The stage and pop are checked before anything is written, so a refused report leaves no event.
// An accepted one is stored first and probed afterwards, so it stays on record whatever the probe
// finds.
http::Response DeployerWaveRoutes::handle_wave_report(http::Request& req) {
  const std::string code = wave_path_code(req);
  auto r = d_.waves.store().get(code);
  if (!r) return deployer_wave_not_found();
  DeployerWaveReport body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  if (std::ranges::find(deployer_stages(), body.stage) == deployer_stages().end())
    return http::error(http::Status::bad_request, "stage must be one of " + deployer_stage_list());
  // Lower-cased to match the keys of ends(): "FRA" is accepted for the end "fra". An empty pop
  // skips the check.
  const std::string pop = base::to_lower(body.pop);
  if (!pop.empty() && !r->ends().contains(pop)) return http::error(http::Status::bad_request, "pop is not an end of this wave");

  const std::string by = actor_name(req);
  // Moves the message and output out of body, so the lines below may use only its stage, ok and
  // pop.
  const bool appended = append_deploy_event(d_.waves.store(), code,
                                            WaveDeployEvent{.actor = by,
                                                            .pop = pop,
                                                            .stage = body.stage,
                                                            .ok = body.ok,
                                                            .message = std::move(body.message),
                                                            .output = std::move(body.output)},
                                            ctx_.clock.wall());
  if (!appended) return deployer_wave_not_found();  // removed meanwhile
  base::log::info("Deployer wave report",
                  {{"wave", code}, {"stage", body.stage}, {"ok", body.ok}, {"pop", body.pop}, {"by", by}});
  // A failed report, or one of an earlier stage, is recorded without a probe.
  if (body.ok && (body.stage == "verified" || body.stage == "live")) {
    // Fetched again so that the probe works on the record as it stands after the append. If the
    // wave is gone the probe is skipped, and status_answer gives the 404.
    if (auto now = d_.waves.store().get(code)) {
      d_.checker.check_wave(*now, req.context());
      // Must follow the probe, since it judges the health state held in the store.
      maybe_go_live(d_.waves, req.context(), code, ctx_.clock.wall());
    }
  }
  // Runs for every accepted report. One that moves the wave to live therefore announces two
  // changes, "status:live" first and then "deploy:verified" or "deploy:live".
  d_.waves.wave_mutated(req.context(), code, "deploy:" + body.stage);
  return status_answer(code);
}

// Probes on request without adding a deploy event of its own. The wave counts as mutated only if
// maybe_go_live moves it; otherwise ctx_.changed() is the only signal.
http::Response DeployerWaveRoutes::handle_wave_check(http::Request& req) {
  const std::string code = wave_path_code(req);
  auto r = d_.waves.store().get(code);
  if (!r) return deployer_wave_not_found();
  d_.checker.check_wave(*r, req.context());
  maybe_go_live(d_.waves, req.context(), code, ctx_.clock.wall());
  ctx_.changed();
  return status_answer(code);
}

}  // namespace cvbgp::api
