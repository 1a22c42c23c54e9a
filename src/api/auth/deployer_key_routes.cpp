/*
 * Serves minting, listing and revoking of deployer keys over the key store. Each handler runs on a
 * worker pool and takes the caller's name from the user that an earlier guard left on the request.
 * Handlers that alter the store call ctx_.changed() afterwards, so the new state is already in
 * place by then. The creator's name recorded at minting is what the "mine" filter of the listing
 * compares later.
 */
#include "api/auth/deployer_key_routes.hpp"

#include "api/auth/actor_name.hpp"
#include "api/auth/session_user.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api::auth {

namespace {

constexpr std::size_t kMaxDeployerKeyName = 64;

// Empty when the request carries no SessionUser; handle_create then has no fallback name and
// refuses a mint that brings none.
std::string principal_name(const http::Request& req) {
  const auto* user = req.value<SessionUser>(std::string(kUserKey));
  return user ? user->username : std::string();
}

// The mint body: {name} or nothing; false when it is something else.
bool read_mint_name(const http::Request& req, std::string& name) {
  // A blank body is a valid request for the default name, so `name` stays untouched. A body that
  // parses to something other than an object, such as a list, is refused.
  if (base::trim_space(req.body()).empty()) return true;
  auto doc = base::parse_json(req.body());
  if (!doc || !doc->is_object()) return false;
  return static_cast<bool>(base::ObjectReader(*doc).field("name", name).finish());
}

}  // namespace

void DeployerKeyRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Makes a plain callable from a member function. It captures `this`, so this object must outlive
  // the registered routes.
  auto bind = [this](http::Response (DeployerKeyRoutes::*handler)(http::Request&)) {
    return [this, handler](http::Request& req) { return (this->*handler)(req); };
  };
  // The handlers that may call ctx_.changed() go to slow_pool, as the logout route does with that
  // call; the listing, which never calls it, uses the ordinary pool.
  routes.add_guarded(Access::api, Verb::post, "/deployer-keys", std::string(kRouterWriteGuard),
                     router_write_guard(deps_.write_keys, kDeployerMintRefused),
                     http::on_pool(ctx_.slow_pool, bind(&DeployerKeyRoutes::handle_create)));
  routes.add(Access::api, Verb::get, "/deployer-keys", http::on_pool(ctx_.pool, bind(&DeployerKeyRoutes::handle_list)));
  routes.add(Access::api, Verb::delete_, "/deployer-keys",
             http::on_pool(ctx_.slow_pool, bind(&DeployerKeyRoutes::handle_revoke_all)));
  routes.add(Access::api, Verb::delete_, "/deployer-keys/:id",
             http::on_pool(ctx_.slow_pool, bind(&DeployerKeyRoutes::handle_revoke)));
}

http::Response DeployerKeyRoutes::handle_create(http::Request& req) {
  std::string name;
  if (!read_mint_name(req, name)) return http::error(http::Status::bad_request, "invalid request body");
  const std::string by = principal_name(req);
  name = std::string(base::trim_space(name));
  // Trimming comes first, so a name of blanks alone also falls back to the caller's name. The
  // fallback must pass the same length check, which counts bytes.
  if (name.empty()) name = by;
  if (name.empty() || name.size() > kMaxDeployerKeyName)
    return http::error(http::Status::bad_request, "name must be 1-64 characters");
  auto minted = deps_.keys.mint(name, by);
  ctx_.changed();
  base::log::info("Deployer key minted", {{"id", minted.record.id}, {"name", minted.record.name}, {"by", by}});
  return http::json(http::Status::created, base::Json{{"id", minted.record.id},
                                                      {"key", minted.key},
                                                      {"name", minted.record.name},
                                                      {"expires_at", deployer_key_time(minted.record.expires_at)}});
}

http::Response DeployerKeyRoutes::handle_list(http::Request& req) {
  const bool mine = req.query("mine") == "1";
  const std::string caller = principal_name(req);
  base::Json list = base::Json::array();
  for (const auto& k : deps_.keys.list()) {
    // Case is ignored here, so a key made by "Alice" is also listed for "alice".
    if (mine && !base::iequals(k.created_by, caller)) continue;
    // Unlike the state file's record, this one leaves out the hash and carries last_used_ip even
    // when it is empty.
    list.push_back(base::Json{{"id", k.id},
                              {"name", k.name},
                              {"created_by", k.created_by},
                              {"created_at", deployer_key_time(k.created_at)},
                              {"expires_at", deployer_key_time(k.expires_at)},
                              {"last_used_at", deployer_key_time(k.last_used_at)},
                              {"last_used_ip", k.last_used_ip}});
  }
  return http::json(list);
}

http::Response DeployerKeyRoutes::handle_revoke_all(http::Request& req) {
  const std::size_t n = deps_.keys.revoke_all();
  // The store drops expired keys before it counts, so n covers keys that were still valid; with
  // none, no change is reported.
  if (n > 0) ctx_.changed();
  base::log::info("All deployer keys revoked", {{"count", n}, {"by", actor_name(req)}});
  return http::json(base::Json{{"status", "revoked"}, {"count", n}});
}

http::Response DeployerKeyRoutes::handle_revoke(http::Request& req) {
  const std::string id(req.param("id"));
  if (!deps_.keys.revoke(id)) return http::error(http::Status::not_found, "key not found");
  ctx_.changed();
  base::log::info("Deployer key revoked", {{"id", id}});
  return http::json(base::Json{{"status", "revoked"}});
}

}  // namespace cvbgp::api::auth
