// Registration of the sync, live-view, adoption and baseline routes, and the
// request bodies they decode.
#include "api/routers/router_sync_routes.hpp"

#include <algorithm>

#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/json.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

struct SyncApplyBody {
  std::int64_t minutes = 0;
  // Optional so that an explicit false differs from a missing key, which the apply route turns
  // into true.
  std::optional<bool> auto_confirm;
};
struct AdoptBody {
  // Null when the key is missing; the adopt route refuses that just like an empty list.
  std::optional<std::vector<std::string>> neighbors;
};
struct BaselineApplyBody {
  std::int64_t minutes = 0;
  std::vector<std::string> corv;
  std::vector<std::string> corv6;
};

base::Result<void> decode_json(const base::Json& j, SyncApplyBody& r) {
  return base::ObjectReader(j).field("minutes", r.minutes).field("auto_confirm", r.auto_confirm).finish();
}
base::Result<void> decode_json(const base::Json& j, AdoptBody& r) {
  return base::ObjectReader(j).field("neighbors", r.neighbors).finish();
}
base::Result<void> decode_json(const base::Json& j, BaselineApplyBody& r) {
  return base::ObjectReader(j).field("minutes", r.minutes).field("corv", r.corv).field("corv6", r.corv6).finish();
}

// A body that is missing or does not decode leaves every default.
template <typename Body>
Body sync_body_or_defaults(const http::Request& req) {
  // A failed decode could have filled some fields already, so a fresh Body goes out rather than a
  // half-read one.
  Body body;
  if (!req.bind_json(body)) return Body{};
  return body;
}

}  // namespace

// Unlike router_push_minutes this refuses nothing: 0 gives 5, 30 stays 30, 90 gives 60.
int RouterSyncRoutes::clamp_sync_minutes(std::int64_t minutes) {
  if (minutes < 1) return 5;
  // The cut to 60 happens in 64 bits, before the cast, so a huge value cannot wrap to some small
  // int.
  return static_cast<int>(std::min<std::int64_t>(minutes, 60));
}

void RouterSyncRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // An apply probes a silent router for over a minute: past the listener's time-out.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto open = [&](Verb verb, std::string_view path, std::function<http::Response(http::Request&)> h) {
    routes.add(api::Access::api, verb, path, d_.routers.on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };
  // The guard refers to the caller's key list and reads it on each request, so keys set after
  // registration count too. A refused caller gets its 403 without taking a turn in the router's
  // queue.
  auto guarded = [&](Verb verb, std::string_view path, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(d_.write_keys),
                       d_.routers.on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };

  open(Verb::get, "/routers/:id/bgp-sync/preview", [this](http::Request& req) { return sync_preview(req.param("id")); });
  guarded(Verb::post, "/routers/:id/bgp-sync/apply", [this](http::Request& req) {
    auto body = sync_body_or_defaults<SyncApplyBody>(req);
    return sync_apply(req.param("id"),
                      {.minutes = clamp_sync_minutes(body.minutes), .auto_confirm = body.auto_confirm.value_or(true)});
  });
  open(Verb::get, "/routers/:id/bgp-live", [this](http::Request& req) { return live_view(req.param("id")); });
  // No defaults here, unlike the two apply routes: an unreadable body answers 400, since adoption
  // has to be told which neighbours to take.
  guarded(Verb::post, "/routers/:id/bgp-intent/adopt", [this](http::Request& req) {
    AdoptBody body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    if (!body.neighbors || body.neighbors->empty())
      return http::error(http::Status::bad_request, "no neighbors selected");
    return adopt(req.param("id"), *body.neighbors);
  });
  // split_csv gives none for a missing or blank parameter; both go on as an empty list, so "corv="
  // equals leaving it out.
  open(Verb::get, "/routers/:id/baseline-preview", [this](http::Request& req) {
    auto v4 = split_csv(req.query("corv").value_or(""));
    auto v6 = split_csv(req.query("corv6").value_or(""));
    return baseline_preview(req.param("id"), v4.value_or(std::vector<std::string>{}),
                            v6.value_or(std::vector<std::string>{}));
  });
  // A missing or unreadable body still applies the baseline, with a window of 5 minutes and both
  // prefix lists empty.
  guarded(Verb::post, "/routers/:id/baseline-apply", [this](http::Request& req) {
    auto body = sync_body_or_defaults<BaselineApplyBody>(req);
    return baseline_apply(req.param("id"), clamp_sync_minutes(body.minutes), body.corv, body.corv6);
  });
}

}  // namespace cvbgp::api
