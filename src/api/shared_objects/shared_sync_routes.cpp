/*
 * Answers the /shared-sync requests from the queue's state and turns writes into stored settings
 * or queued items. Both write routes pass the router write guard before their handler. A run
 * request returns as soon as the items are queued, so its answer says nothing about the outcome;
 * that shows up later among the events of the GET view.
 */
#include "api/shared_objects/shared_sync_routes.hpp"

#include <chrono>

#include <fmt/format.h>

#include "api/routers/router_write_guard.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

struct SharedSyncRunBody {
  std::string kind;
  std::string name;
};

base::Result<void> decode_json(const base::Json& j, SharedSyncRunBody& r) {
  return base::ObjectReader(j).field("kind", r.kind).field("name", r.name).finish();
}

}  // namespace

http::Response SharedSyncRoutes::put_settings(const http::Request& req) {
  SharedSyncSettings body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // The answer carries what was stored, not what was sent: an interval of 1 comes back as 5.
  // changed() follows the store, and a refused body never gets that far.
  const auto stored = d_.queue.put_settings(body);
  ctx_.changed();
  return http::json(base::Json{{"settings", stored}});
}

http::Response SharedSyncRoutes::run(const http::Request& req) {
  // A missing or undecodable body queues everything.
  SharedSyncRunBody body;
  if (!req.bind_json(body)) body = SharedSyncRunBody{};
  // The worker's tick returns before it takes items while sync is off, so a queued item would only
  // sit there.
  if (!d_.queue.settings().enabled)
    return http::error(http::Status::conflict,
                       "background sync is disabled — enable it first (or use the per-object Sync button)");
  // Both fields are needed to name one object; a body with only one of them falls through and
  // queues everything.
  if (!body.kind.empty() && !body.name.empty()) {
    if (body.kind != "list" && body.kind != "filter")
      return http::error(http::Status::bad_request, "kind must be list or filter");
    // The name is not looked up here. An unknown one is queued all the same, and the worker
    // records that it no longer exists.
    d_.queue.queue(body.kind, body.name, "manual", std::chrono::seconds(0));
    return http::json(base::Json{
        {"status", "queued"},
        {"note", fmt::format("{} {} queued — the worker pushes it within ~15s", body.kind, body.name)}});
  }
  // The "manual" trigger keeps this from being noted as a periodic pass, and the next periodic
  // pass stays where it was.
  d_.worker.enqueue_all("manual");
  return http::json(base::Json{
      {"status", "queued"}, {"note", "full reconcile queued — the worker pushes every shared object within ~15s"}});
}

void SharedSyncRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  routes.add(Access::api, Verb::get, "/shared-sync",
             http::on_pool(ctx_.pool, [this](http::Request&) { return http::json(d_.queue.view()); }));
  routes.add_guarded(Access::api, Verb::put, "/shared-sync", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return put_settings(req); }));
  routes.add_guarded(Access::api, Verb::post, "/shared-sync/run", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.pool, [this](http::Request& req) { return run(req); }));
}

}  // namespace cvbgp::api
