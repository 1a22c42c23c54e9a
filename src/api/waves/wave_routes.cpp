/*
 * Serves the wave registry and its address pools over HTTP. A wave change decodes and checks its
 * input, goes to the store or service, and on success is logged and passed to wave_mutated before
 * the answer is sent. That call reads the store again, so it has to come after the store call has
 * returned and released its lock. Answers are built from the copy the store handed back, so they
 * show what this request stored even if another one changes the wave meanwhile.
 */
#include "api/waves/wave_routes.hpp"

#include <algorithm>

#include "api/fixed_tables.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/waves/wave_validation.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kWaveNotFound = "wave not found";

struct WaveStatusBody {
  std::string status;
};

// The status is required, so a body without one is refused at decoding and not by the list check
// in the handler.
base::Result<void> decode_json(const base::Json& j, WaveStatusBody& out) {
  return base::ObjectReader(j).required("status", out.status).finish();
}

base::Json wave_notes_json(const std::vector<std::string>& notes) {
  return notes.empty() ? base::Json(nullptr) : base::Json(notes);
}

}  // namespace

void WaveRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Binds a member handler to a pool. The inner lambda copies this and handler, so nothing refers
  // to locals of add_to once it returns.
  auto on = [this](base::WorkerPool& pool, http::Response (WaveRoutes::*handler)(http::Request&)) {
    return http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); });
  };
  // Every changing route goes through here, which gives it both the write guard and the slow pool;
  // a change registered with plain add would have neither.
  auto guarded = [&](Verb verb, std::string_view path, http::Response (WaveRoutes::*handler)(http::Request&)) {
    routes.add_guarded(Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(d_.write_keys),
                       on(ctx_.slow_pool, handler));
  };
  // The same list is registered once for each access kind, so deployers can read waves without the
  // api access.
  routes.add(Access::api, Verb::get, "/waves", on(ctx_.pool, &WaveRoutes::handle_list_waves));
  routes.add(Access::deployer, Verb::get, "/waves", on(ctx_.pool, &WaveRoutes::handle_list_waves));
  // A definition is what turn-ups push, and a live wave moves the edges'
  // next hops: changes need router-write rights.
  guarded(Verb::post, "/waves", &WaveRoutes::handle_create_wave);
  guarded(Verb::put, "/waves/:code", &WaveRoutes::handle_update_wave);
  guarded(Verb::post, "/waves/:code/status", &WaveRoutes::handle_set_wave_status);
  guarded(Verb::delete_, "/waves/:code", &WaveRoutes::handle_delete_wave);
  routes.add(Access::api, Verb::get, "/wave-ipam", on(ctx_.pool, &WaveRoutes::handle_wave_ipam));
  guarded(Verb::put, "/wave-ipam", &WaveRoutes::handle_set_wave_ipam);
}

http::Response WaveRoutes::handle_list_waves(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& r : d_.waves.store().list()) list.push_back(wave_list_entry(r));
  return http::json(list);
}

http::Response WaveRoutes::handle_create_wave(http::Request& req) {
  controlplane::Wave w;
  if (auto b = req.bind_json(w); !b) return http::bad_request(b.error());
  if (auto v = validate_wave(w); !v) return http::bad_request(v.error());
  auto stored = d_.waves.insert_wave(w);
  // Two failures are told apart: a taken code answers 409, while anything else comes from the
  // allocator and answers 400. The wave was passed by value, so w.code is still there for the
  // message.
  if (!stored) {
    if (stored.error() == err_wave_exists())
      return http::error(http::Status::conflict, "wave " + w.code + " already exists");
    return http::bad_request(stored.error().wrap("ip allocation"));
  }
  const auto& r = stored->record;
  base::log::info("Wave created", {{"wave", r.wave.code}, {"status", r.wave.status}, {"allocated", stored->notes}});
  d_.waves.wave_mutated(req.context(), r.wave.code, "created");
  return http::json(http::Status::created,
                    base::Json{{"wave", r.wave}, {"health", r.health}, {"allocated", wave_notes_json(stored->notes)}});
}

http::Response WaveRoutes::handle_update_wave(http::Request& req) {
  controlplane::Wave w;
  if (auto b = req.bind_json(w); !b) return http::bad_request(b.error());
  // The path decides which wave is changed: a PUT to /waves/W1 whose body says W2 updates W1, so a
  // wave cannot be renamed this way. Set before validation, so the code that is checked is the one
  // used.
  w.code = std::string(req.param("code"));
  if (auto v = validate_wave(w); !v) return http::bad_request(v.error());
  // The body replaces the whole definition and is not merged with the old one; addresses it leaves
  // blank go to the allocator. The result has two layers: an empty optional means no such wave, an
  // error inside it means the allocation failed.
  auto stored = d_.waves.store().replace(w, d_.waves.allocator(), ctx_.clock.wall());
  if (!stored) return http::error(http::Status::not_found, kWaveNotFound);
  if (!*stored) return http::bad_request(stored->error().wrap("ip allocation"));
  const auto& r = (*stored)->record;
  base::log::info("Wave updated", {{"wave", r.wave.code}});
  d_.waves.wave_mutated(req.context(), r.wave.code, "updated");
  return http::json(base::Json{{"wave", r.wave}, {"health", r.health}, {"allocated", wave_notes_json((*stored)->notes)}});
}

http::Response WaveRoutes::handle_set_wave_status(http::Request& req) {
  WaveStatusBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // Only membership in the list is checked, not the step from the old status, so "decommissioned"
  // may go straight back to "live".
  if (std::ranges::find(wave_statuses(), body.status) == wave_statuses().end())
    return http::error(http::Status::bad_request, "status must be one of planned, turning_up, live, decommissioned");
  const std::string code(req.param("code"));
  auto changed = d_.waves.store().set_status(code, body.status, ctx_.clock.wall());
  if (!changed) return http::error(http::Status::not_found, kWaveNotFound);
  const auto& [from, r] = *changed;
  base::log::info("Wave status changed", {{"wave", code}, {"from", from}, {"to", body.status}});
  d_.waves.wave_mutated(req.context(), code, "status:" + body.status);
  return http::json(base::Json{{"wave", r.wave}, {"health", r.health}});
}

http::Response WaveRoutes::handle_delete_wave(http::Request& req) {
  const std::string code(req.param("code"));
  std::string status;
  // The store fills status under the same lock as its check, so the conflict text names the status
  // that blocked the delete.
  switch (d_.waves.store().remove(code, status)) {
    case WaveRemoval::not_found:
      return http::error(http::Status::not_found, kWaveNotFound);
    case WaveRemoval::in_use:
      return http::error(http::Status::conflict, "wave is " + status + " \u2014 decommission it first");
    case WaveRemoval::removed:
      break;
  }
  base::log::info("Wave deleted", {{"wave", code}});
  d_.waves.wave_mutated(req.context(), code, "deleted");
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response WaveRoutes::handle_wave_ipam(http::Request&) { return http::json(d_.waves.ipam_view()); }

http::Response WaveRoutes::handle_set_wave_ipam(http::Request& req) {
  // Both members are set explicitly, as the struct's own defaults would otherwise stand in for a
  // pool the body leaves out.
  WaveIPAMPools body{.ptp_pool = "", .loopback_pool = ""};
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  if (auto set = d_.waves.pools().set_pools(body.ptp_pool, body.loopback_pool); !set)
    return http::bad_request(set.error());
  // No wave changes here, so wave_mutated is not called; the allocator reads the new pools on its
  // next run.
  ctx_.changed();
  const auto pools = d_.waves.pools().pools();
  base::log::info("Wave IPAM pools updated", {{"ptp", pools.ptp_pool}, {"loopback", pools.loopback_pool}});
  return http::json(base::Json{{"pools", pools}});
}

}  // namespace cvbgp::api
