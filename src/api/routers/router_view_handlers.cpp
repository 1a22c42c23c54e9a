// Read-only router views: one connection, one or two operational commands,
// the router's answer as JSON. Only health writes back (last seen, host name).
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "http/blocking.hpp"
#include "junos/bgp_groups.hpp"
#include "junos/bgp_summary.hpp"
#include "junos/interfaces.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/quoting.hpp"
#include "junos/route_summary.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

// A reader's rows; no rows is null, which the console reads as an empty list.
template <typename T>
base::Json router_view_rows(const std::vector<T>& rows) {
  if (rows.empty()) return nullptr;
  base::Json list = base::Json::array();
  for (const auto& row : rows) list.push_back(base::Json(row));
  return list;
}

// `read` gets the connected client and returns rows or an error. A failed read answers 502 here; a
// failed connection has been answered by with_router before this runs.
template <typename Read>
http::Response router_view_read(junos::MX204& client, Read read) {
  auto rows = read(client);
  if (!rows) return http::error(http::Status::bad_gateway, rows.error());
  return http::json(router_view_rows(*rows));
}

}  // namespace

// The helpers below stack up: rows_view builds on view, and both view and guarded_view wrap their
// handler in on_router_pool. A handler therefore starts only once it has its turn in the router's
// queue, and may block on SSH because it runs on the router pool.
void RouterRoutes::add_view_routes(RouteTable& routes) {
  using http::Verb;
  using View = std::function<http::Response(http::Request&)>;
  // The same 15 minutes also bound the wait for a turn in on_router_pool.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto view = [&](std::string_view path, View h) {
    routes.add(api::Access::api, Verb::get, path, on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };
  // For views that show configuration text: reading it takes the same rights as changing a router.
  // The guard refers to the member write_keys_, so this object must outlive the table.
  auto guarded_view = [&](std::string_view path, View h) {
    routes.add_guarded(api::Access::api, Verb::get, path, std::string(kRouterWriteGuard),
                       router_write_guard(write_keys_), on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };
  // `read` is captured by value because the handler lives on in the table after this function has
  // returned. The inner lambda may capture by reference, as with_router calls it before returning.
  auto rows_view = [&](std::string_view path, auto read) {
    view(path, [this, read](http::Request& req) {
      return with_router(req.param("id"),
                         [&](junos::MX204& client, const store::Router&) { return router_view_read(client, read); });
    });
  };

  // Asks for the client itself instead of using with_router, where a failed connection would
  // become a 502. Here an unreachable router is a result: the answer is still the health record,
  // with `reachable` false. Only a client that cannot be made answers 400.
  view("/routers/:id/health", [this](http::Request& req) {
    const auto id = req.param("id");
    auto access = d_.access.junos_client(id);
    if (!access) return http::error(http::Status::bad_request, access.error());
    auto health = access->client.health_check();
    // An unreachable router keeps its stored values, so last_seen stays the time of the last check
    // that got through.
    if (health.reachable) {
      d_.access.remember_host_key(id, access->client);
      // Not saved here: the next saved change carries it.
      d_.store.update(id, [&](store::Router& r) {
        r.last_seen = base::now();
        r.hostname = health.hostname;
      });
    }
    return http::json(base::Json(health));
  });
  rows_view("/routers/:id/interfaces", [](junos::MX204& c) { return junos::get_interfaces(c); });
  rows_view("/routers/:id/bgp", [](junos::MX204& c) { return junos::get_bgp_summary(c); });
  rows_view("/routers/:id/routes", [](junos::MX204& c) { return junos::get_route_summary(c); });
  rows_view("/routers/:id/prefix-lists", [](junos::MX204& c) { return junos::get_prefix_lists(c); });
  rows_view("/routers/:id/bgp-groups", [](junos::MX204& c) { return junos::get_bgp_groups(c); });

  view("/routers/:id/route-lookup", [this](http::Request& req) {
    auto prefix = req.query("prefix").value_or("");
    if (prefix.empty()) return http::error(http::Status::bad_request, "prefix required");
    // Checked before with_router, so a bad argument answers 400 without a connection to the
    // router, though the request has already waited its turn in the queue.
    if (auto ok = junos::check_route_argument(prefix); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto out = junos::lookup_route(client, prefix);
      if (!out) return http::error(http::Status::bad_gateway, out.error());
      return http::json(base::Json{{"prefix", prefix}, {"output", *out}});
    });
  });

  guarded_view("/routers/:id/config", [this](http::Request& req) {
    auto section = req.query("section").value_or("");
    auto format = req.query("format").value_or("");
    // Only the word "set" is told apart: a missing format becomes "set", and another word, say
    // "text", reads through get_config and is repeated in the answer.
    if (format.empty()) format = "set";
    if (auto ok = junos::check_config_path(section); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto text = format == "set" ? junos::get_config_set(client, section) : junos::get_config(client, section);
      if (!text) return http::error(http::Status::bad_gateway, text.error());
      return http::json(base::Json{{"section", section}, {"format", format}, {"config", *text}});
    });
  });

  view("/routers/:id/alarms", [this](http::Request& req) {
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      // output_of turns a failed command into an error, so the 502 carries the reason instead of
      // an answer with empty alarms.
      auto out = junos::output_of(client.run_command("show system alarms"));
      if (!out) return http::error(http::Status::bad_gateway, out.error());
      return http::json(base::Json{{"alarms", *out}});
    });
  });

  // Both commands use one session. If the first fails, the view answers 502 and the second is not
  // sent.
  view("/routers/:id/environment", [this](http::Request& req) {
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto env = junos::output_of(client.run_command("show chassis environment"));
      if (!env) return http::error(http::Status::bad_gateway, env.error());
      // Whatever the second command printed, even when it failed.
      auto engine = client.run_command("show chassis routing-engine");
      return http::json(base::Json{{"environment", *env}, {"routing_engine", engine.output}});
    });
  });

  view("/routers/:id/prefix-lists/:name", [this](http::Request& req) {
    const std::string name(req.param("name"));
    if (auto ok = junos::check_name("prefix-list", name); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto entries = junos::get_prefix_list(client, name);
      if (!entries) return http::error(http::Status::bad_gateway, entries.error());
      // A list without entries shows up as "entries": null, by the rule of router_view_rows.
      return http::json(base::Json{{"name", name}, {"entries", router_view_rows(*entries)}});
    });
  });
}

}  // namespace cvbgp::api
