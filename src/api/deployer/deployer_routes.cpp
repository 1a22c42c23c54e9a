// Registration, the session and the router inventory of the deployer API.
#include "api/deployer/deployer_routes.hpp"

#include "api/auth/deployer_key.hpp"
#include "api/deployer/deployer_router_summary.hpp"
#include "api/deployer/deployer_router_sync.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

// The key the deployer guard admitted; the guard always leaves one.
const DeployerKey& presented_key(const http::Request& req) {
  // Static because a reference to it is returned; a local object would be gone by the time the
  // caller reads it.
  static const DeployerKey none;
  const auto* key = req.value<DeployerKey>(std::string(kDeployerKeyKey));
  return key ? *key : none;
}

// Starts as an array, so an empty inventory answers [] rather than null.
base::Json deployer_inventory_json(const routers::RouterStore& store) {
  base::Json list = base::Json::array();
  for (const auto& r : store.list()) list.push_back(deployer_router_summary(*r));
  return list;
}

}  // namespace

// Handlers are built in layers: job binds a member function to this object, on puts it on a worker
// pool, and guarded registers it behind the router-write guard as well as the deployer access. A
// new route that touches a router or its key belongs under guarded.
void DeployerRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  using Handler = http::Response (DeployerRoutes::*)(http::Request&);
  // The inner lambda stays in the route table after add_to returns, so it holds `this` and the
  // handler by value. The helpers below may capture by reference because they are used only during
  // this call.
  auto job = [this](Handler handler) {
    return [this, handler](http::Request& req) { return (this->*handler)(req); };
  };
  auto on = [&](base::WorkerPool& pool, Handler handler) { return http::on_pool(pool, job(handler)); };
  // The guard is built from the write keys that the router routes own, so both sets of routes work
  // from the same list.
  auto guarded = [&](Verb verb, std::string_view path, http::Handler h, http::RouteOptions options = {}) {
    routes.add_guarded(Access::deployer, verb, path, std::string(kRouterWriteGuard),
                       router_write_guard(d_.routers.write_keys()), std::move(h), options);
  };
  // Given to key generation and onboarding only; the other routes keep the default options.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};

  routes.add(Access::deployer, Verb::get, "/session", on(ctx_.pool, &DeployerRoutes::handle_session));
  routes.add(Access::deployer, Verb::delete_, "/session", on(ctx_.slow_pool, &DeployerRoutes::handle_logout));
  routes.add(Access::deployer, Verb::get, "/routers", on(ctx_.pool, &DeployerRoutes::handle_routers));
  guarded(Verb::put, "/routers/sync", on(ctx_.slow_pool, &DeployerRoutes::handle_routers_sync));
  // Takes the bare job rather than on(), because on_router_pool does the dispatch itself, in the
  // router's queue.
  guarded(Verb::post, "/routers/:id/keygen",
          d_.routers.on_router_pool(ctx_.router_pool, job(&DeployerRoutes::handle_router_keygen)), slow);
  guarded(Verb::post, "/routers/:id/onboard",
          d_.routers.on_router_pool(ctx_.router_pool, job(&DeployerRoutes::handle_router_onboard)), slow);
  routes.add(Access::deployer, Verb::get, "/routers/:id/config-versions",
             on(ctx_.pool, &DeployerRoutes::handle_config_versions));
  guarded(Verb::get, "/routers/:id/config", on(ctx_.pool, &DeployerRoutes::handle_config_get));
  guarded(Verb::post, "/routers/:id/config", on(ctx_.slow_pool, &DeployerRoutes::handle_config_push));
}

// local_asn is a function called for each request, so the answer carries the number in use now,
// while the version is text fixed at construction.
http::Response DeployerRoutes::handle_session(http::Request& req) {
  const auto& key = presented_key(req);
  return http::json(base::Json{{"server", {{"asn", d_.local_asn()}, {"version", d_.version}}},
                               {"name", key.name},
                               {"key_id", key.id},
                               {"expires_at", deployer_key_time(key.expires_at)}});
}

http::Response DeployerRoutes::handle_logout(http::Request& req) {
  const auto& key = presented_key(req);
  // The key variable refers to the value held by the request, so its id and name can still be
  // logged after the revocation.
  d_.keys.revoke(key.id);
  ctx_.changed();
  base::log::info("Deployer logged out — key destroyed", {{"id", key.id}, {"name", key.name}});
  return http::empty(http::Status::no_content);
}

http::Response DeployerRoutes::handle_routers(http::Request&) { return http::json(deployer_inventory_json(d_.store)); }

// Decoding and checking both finish before the store is touched, so a 400 means that nothing was
// merged.
http::Response DeployerRoutes::handle_routers_sync(http::Request& req) {
  DeployerRouterSyncRequest body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  if (auto c = check_deployer_router_entries(body.routers); !c) return http::bad_request(c.error());
  // The clock is read once, so every router this report creates or changes carries the same time.
  const auto counts = sync_deployer_routers(d_.store, body.routers, ctx_.clock.wall());
  // A report that repeats what is stored leaves both counts at 0 and signals no change, so a
  // deployer may resend it freely.
  if (counts.created + counts.updated > 0) ctx_.changed();
  base::log::info("deployer node sync", {{"key", presented_key(req).name},
                                         {"created", counts.created},
                                         {"updated", counts.updated},
                                         {"unchanged", counts.unchanged}});
  // The inventory is listed again after the merge, so the deployer gets the new ids, and also the
  // routers its report did not mention.
  return http::json(base::Json{{"created", counts.created},
                               {"updated", counts.updated},
                               {"unchanged", counts.unchanged},
                               {"routers", deployer_inventory_json(d_.store)}});
}

}  // namespace cvbgp::api
