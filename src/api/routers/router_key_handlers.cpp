// Key generation, onboarding and password-assisted key installation.
#include <fmt/format.h>

#include "api/routers/router_routes.hpp"
#include "base/log.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::api {

namespace {

// Body of the install-key route. The login may be left out; the password may not, which the
// handler checks itself.
struct InstallKeyRequest {
  std::string login;
  std::string password;
};

// Neither field is marked required, so a missing password decodes as an empty one and gets the
// handler's fixed answer.
base::Result<void> decode_json(const base::Json& j, InstallKeyRequest& r) {
  return base::ObjectReader(j).field("login", r.login).field("password", r.password).finish();
}

// The record pointer may be null, which becomes JSON null instead of a dereference.
base::Json router_record_json(const routers::RouterRecord& r) { return r ? router_answer(*r) : base::Json(nullptr); }

}  // namespace

// Makes a key pair for a stored router and answers with the Junos configuration that installs it.
// The private key appears only as its path, in the answer and in the log.
http::Response RouterRoutes::handle_keygen(http::Request& req) {
  auto record = d_.store.get(req.param("id"));
  if (!record) return http::error(http::Status::not_found, "router not found");
  auto made = d_.access.router_keygen(*record, true);
  if (!made) return http::error(http::Status::internal_server_error, made.error());
  const auto& pair = made->pair;
  log::info("SSH key generated for router", {{"router", record->name}, {"key", pair.private_key_path}});
  return http::json(base::Json{{"status", "generated"},
                               {"junos_config", pair.junos_config},
                               {"public_key", pair.public_key},
                               {"username", pair.username},
                               {"key_path", pair.private_key_path}});
}

// Failure comes in two layers: onboard_router itself failing is a 400, while a completed attempt
// that found the router unreachable is a 502 carrying the health error.
http::Response RouterRoutes::handle_onboard(http::Request& req) {
  auto done = d_.access.onboard_router(req.param("id"));
  if (!done) return http::error(http::Status::bad_request, done.error());
  if (!done->health.reachable)
    return http::json(http::Status::bad_gateway, base::Json{{"error", done->health.error}, {"reachable", false}});
  // May be null even after success; the log then gets empty strings and the answer a null router.
  const auto& r = done->record;
  log::info("Router onboarded via SSH key", {{"id", std::string(req.param("id"))},
                                             {"hostname", r ? r->hostname : std::string()},
                                             {"model", r ? r->model : std::string()}});
  return http::json(base::Json{{"status", "onboarded"}, {"health", done->health}, {"router", router_record_json(r)}});
}

// Gets the key pair, uses the password login once to put the public key on the router, stores the
// host key seen, then tries the new key login. The order matters: the pair must exist before the
// install call, and the final check needs the key committed.
http::Response RouterRoutes::handle_install_key(http::Request& req) {
  InstallKeyRequest body;
  // The binder's text could quote the password: one fixed answer instead.
  if (auto b = req.bind_json(body); !b || body.password.empty())
    return http::error(http::Status::bad_request, "password is required");
  // Without a login name the session is opened as root.
  if (body.login.empty()) body.login = "root";
  const std::string id(req.param("id"));
  auto record = d_.store.get(id);
  if (!record) return http::error(http::Status::not_found, "router not found");
  auto keys = d_.access.router_keygen(*record, false);
  if (!keys) return http::error(http::Status::internal_server_error, keys.error());
  const auto& pair = keys->pair;

  // With a pin the password only goes to the router that presents that key.
  auto installed = junos::install_management_key({.host = record->host,
                                                  .port = record->port == 0 ? 22 : static_cast<int>(record->port),
                                                  .login_user = body.login,
                                                  .password = body.password,
                                                  .new_user = pair.username,
                                                  .public_key = pair.public_key,
                                                  .host_key_fp = record->host_key_fp});
  // Stops before any host key is learned. The "install" stage tells the client that the key step
  // failed, not the check after it.
  if (!installed.reply.ok())
    return http::json(http::Status::bad_gateway, base::Json{{"error", installed.reply.error->message()},
                                                            {"stage", "install"},
                                                            {"output", installed.reply.output}});
  // The host key is learned only from a session whose install succeeded, and the change is
  // signalled only when learn_host_key returns true.
  if (d_.store.learn_host_key(id, installed.host_key_fp)) ctx_.changed();

  // From here the key is already committed, so a failed check is reported as "installed" with an
  // explanation and not as an error status.
  auto checked = d_.access.onboard_router(id);
  if (!checked || !checked->health.reachable) {
    // The reason comes from the health report if the attempt completed, otherwise from the
    // attempt's own error.
    std::string why = checked ? checked->health.error : checked.error().message();
    log::warn("SSH key committed but post-install verification did not complete yet",
              {{"error", why}, {"router", record->name}});
    // The router is read again from the store, because a failed attempt has no record to offer and
    // the one read earlier predates the learned host key.
    return http::json(
        base::Json{{"status", "installed"},
                   {"router", router_record_json(d_.store.get(id))},
                   {"detail", fmt::format("key committed with a plain commit and will persist; the follow-up "
                                          "key-login check hasn't succeeded yet ({}) — refresh the router in "
                                          "a moment",
                                          why)}});
  }
  log::info("SSH key installed via password-assisted onboarding (plain commit)",
            {{"router", record->name}, {"login", body.login}, {"user", pair.username}});
  return http::json(base::Json{{"status", "installed"},
                               {"health", checked->health},
                               {"router", router_record_json(checked->record)},
                               {"detail", "key committed and verified over the new key login"}});
}

}  // namespace cvbgp::api
