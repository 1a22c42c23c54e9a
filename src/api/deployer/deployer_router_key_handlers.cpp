// A router's SSH key and onboarding for the field deployer: the key pair with
// the commands that install it, then a key login and health check.
#include <charconv>

#include "api/auth/actor_name.hpp"
#include "api/deployer/deployer_router_summary.hpp"
#include "api/deployer/deployer_routes.hpp"
#include "base/log.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::api {

namespace {

// Stays false when no body is read, so a bare request reaches router_keygen without force.
struct DeployerKeygenBody {
  bool force = false;
};

// The key is optional: a body of {} decodes and leaves force false.
base::Result<void> decode_json(const base::Json& j, DeployerKeygenBody& out) {
  return base::ObjectReader(j).field("force", out.force).finish();
}

// A body is read only when the request declares one: a bare POST, or one
// with a chunked body, asks for the key as it stands.
bool declares_body(const http::Request& req) {
  const std::string_view text = req.header("Content-Length");
  std::uint64_t n = 0;
  // The header counts only if the whole text is one positive number. "12" passes; "12x" stops
  // before the end of the text, "0" fails n > 0, and a missing header, read as empty text, or a
  // number beyond 64 bits sets an error code. Each of these reads as no body.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() && n > 0;
}

http::Response deployer_router_not_found() { return http::error(http::Status::not_found, "router not found"); }

}  // namespace

// Looks the router up first, so an unknown id answers 404 before the body is read. The pair comes
// from router_keygen, and its username and public key alone feed the install commands. The answer
// has the same shape for a new and a stored key; "status" tells them apart.
http::Response DeployerRoutes::handle_router_keygen(http::Request& req) {
  auto record = d_.store.get(req.param("id"));
  if (!record) return deployer_router_not_found();
  DeployerKeygenBody body;
  if (declares_body(req))
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  auto made = d_.access.router_keygen(*record, body.force);
  if (!made) return http::error(http::Status::internal_server_error, made.error());
  const auto& pair = made->pair;
  auto commands = junos::onboarding_commands(pair.username, pair.public_key);
  if (!commands) return http::error(http::Status::internal_server_error, commands.error());
  // Only a new pair is logged; asking again for the existing key leaves no log line.
  if (made->generated)
    base::log::info("Deployer generated router SSH key", {{"router", record->name}, {"by", actor_name(req)}});
  return http::json(base::Json{{"status", made->generated ? "generated" : "existing"},
                               {"public_key", pair.public_key},
                               {"username", pair.username},
                               {"commands", *commands}});
}

http::Response DeployerRoutes::handle_router_onboard(http::Request& req) {
  // Copied into a string because the id is used for both the lookup and onboard_router.
  const std::string id(req.param("id"));
  // Fetched before the onboarding, so it serves the 404 and the log lines. The router in the
  // answer comes from done->record instead.
  auto record = d_.store.get(id);
  if (!record) return deployer_router_not_found();
  auto done = d_.access.onboard_router(id);
  if (!done) return http::bad_request(done.error());
  const auto& health = done->health;
  const std::string by = actor_name(req);
  // Here onboard_router returned a result but its health check did not reach the router. That
  // answers 502 with "reachable" false, which a client can tell from the 400 of a failed
  // onboarding.
  if (!health.reachable) {
    base::log::warn("Deployer onboard: control cannot reach router",
                    {{"router", record->name}, {"host", record->host}, {"by", by}, {"error", health.error}});
    return http::json(http::Status::bad_gateway, base::Json{{"error", health.error}, {"reachable", false}});
  }
  base::log::info("Router onboarded via deployer",
                  {{"router", record->name}, {"hostname", health.hostname}, {"model", health.model}, {"by", by}});
  return http::json(base::Json{{"status", "onboarded"},
                               {"hostname", health.hostname},
                               {"model", health.model},
                               {"version", health.version},
                               {"router", done->record ? deployer_router_summary(*done->record) : base::Json(nullptr)}});
}

}  // namespace cvbgp::api
