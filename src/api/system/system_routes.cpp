/*
 * Registers four routes and turns each handler's outcome into a JSON answer or an HTTP error.
 * Reading the configuration goes from file to masked text to answer. Saving hands the posted text
 * to the replacer and, when the body asks for it, goes on to the same restart_self call as the
 * restart route. The handlers reach settings and updater through the references in deps_, so they
 * see what the start-up set there after construction.
 */
#include "api/system/system_routes.hpp"

#include <chrono>

#include "api/routers/router_write_guard.hpp"
#include "api/secret_body.hpp"
#include "api/system/config_secrets.hpp"
#include "update/service_restart.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"
#include "update/updater.hpp"

namespace cvbgp::api::sysadmin {
namespace {

// Applies to the update route alone. Four fetches of 60 s and the 10 s self-test come to 250 s,
// which leaves 350 s for a timed install that has to end first.
constexpr std::chrono::minutes kSystemUpdateAnswerDeadline{10};

// Shorter than this is no configuration, whatever it holds.
constexpr std::size_t kMinConfigBytes = 10;

struct SaveRequest {
  std::string config;
  bool restart = false;
};

base::Result<void> decode_json(const base::Json& j, SaveRequest& out) {
  return base::ObjectReader(j).field("config", out.config).field("restart", out.restart).finish();
}

}  // namespace

void SystemRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  auto add = [&](Verb verb, std::string_view path, base::WorkerPool& pool,
                 http::Response (SystemRoutes::*handler)(http::Request&)) {
    // The inner lambda copies `this` and the member pointer because it runs after add_to has
    // returned; a reference to `handler` would dangle by then.
    routes.add(Access::api, verb, path,
               http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };
  add(Verb::get, "/system/config", ctx_.pool, &SystemRoutes::handle_get_system_config);
  // The text may list admin keys in admin.router_write_keys: only who may
  // change routers already may replace it.
  routes.add_guarded(Access::api, Verb::post, "/system/config", std::string(kRouterWriteGuard),
                     router_write_guard(deps_.write_keys, kConfigWriteRefused),
                     http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_save_system_config(req); }));
  routes.add(Access::api, Verb::post, "/system/restart",
             [this](http::Request& req) { return handle_system_restart(req); });
  // It may wait for a timed install, then fetches four files (60 s each) and
  // runs the new build's 10 s self-test.
  routes.add(Access::api, Verb::post, "/system/update",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_system_update(req); }),
             {.answer_deadline = kSystemUpdateAnswerDeadline});
}

http::Response SystemRoutes::handle_get_system_config(http::Request&) {
  const auto& path = deps_.settings.config_path;
  if (path.empty()) return http::error(http::Status::not_found, "config path not configured");
  auto text = read_config_text(path);
  if (!text) return http::error(http::Status::internal_server_error, text.error());
  // A text that can't be masked is answered with 500 and the reason, without falling back to the
  // raw text, which would show the secrets.
  auto shown = mask_config_secrets(*text);
  if (!shown) return http::error(http::Status::internal_server_error, shown.error());
  return http::json(base::Json{{"path", path}, {"config", *shown}, {"service_name", deps_.settings.service_name}});
}

http::Response SystemRoutes::handle_save_system_config(http::Request& req) {
  const auto& path = deps_.settings.config_path;
  if (path.empty()) return http::error(http::Status::not_found, "config path not configured");
  SaveRequest body;
  if (auto r = bind_secret_body(req, body); !r) return http::bad_request(r.error());
  // Counts bytes, before the file is touched: "a: 1\nb: 2" has 9 and is refused, with a closing
  // line break it has 10 and passes.
  if (body.config.size() < kMinConfigBytes) return http::error(http::Status::bad_request, "config is empty");

  auto saved = replacer_.replace(path, body.config);
  // The replacer picks the HTTP status of its failure, and the cast passes it on. Returning here
  // keeps a failed save from being logged as done or restarting the service.
  if (!saved) return http::error(static_cast<http::Status>(saved.error().status), saved.error().error);

  base::log::info("System config updated via panel", {{"path", path}, {"backup", *saved}, {"restart", body.restart}});
  // Comes after the save, so that the new process starts on the new text. The answer is built only
  // after this call, hence the delay on the executor.
  if (body.restart) update::restart_self(deps_.executor, ctx_.slow_pool, deps_.settings.service_name);
  return http::json(base::Json{{"status", "saved"}, {"backup", *saved}, {"restarting", body.restart}});
}

http::Response SystemRoutes::handle_system_restart(http::Request&) {
  update::restart_self(deps_.executor, ctx_.slow_pool, deps_.settings.service_name);
  return http::json(base::Json{{"status", "restarting"}});
}

http::Response SystemRoutes::handle_system_update(http::Request& req) {
  const auto& updater = deps_.updater;
  if (!updater) return http::error(http::Status::service_unavailable, "updater not configured on this daemon");
  auto result = updater->check_now(req.context());
  if (!result) {
    const auto& e = result.error();
    // Built by hand because the answer carries the running and the channel version beside the
    // message.
    return http::json(http::Status::bad_gateway, base::Json{{"error", e.error.message()},
                                                            {"running_version", e.running_version},
                                                            {"channel_version", e.channel_version}});
  }
  return http::json(base::Json(*result));
}

}  // namespace cvbgp::api::sysadmin
