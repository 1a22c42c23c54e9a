// List, get, create, update and delete of the router inventory.
#include <variant>

#include <fmt/format.h>

#include "api/routers/router_requests.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/secret_body.hpp"
#include "base/log.hpp"
#include "base/ascii.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

// Turns a stored router into the JSON sent to clients. The SNMP community is taken out and
// replaced by a flag saying whether one is stored, so a router must pass through here instead of
// being serialised directly.
base::Json router_answer(const store::Router& r) {
  base::Json j = r;
  j.erase("snmp_community");
  // Read from the record, because the JSON copy has already lost its community.
  j["snmp_community_set"] = !r.snmp_community.empty();
  return j;
}

namespace {

http::Response router_not_found() { return http::error(http::Status::not_found, "router not found"); }

// The edge's name, or the answer refusing the id.
std::variant<std::string, http::Response> router_edge_name(bgp::Server& bgp, const http::Request& req,
                                                           const std::string& edge_id) {
  auto edge = bgp.get_edge(req.context(), edge_id);
  if (!edge) return http::error(http::Status::bad_request, "edge not found: " + edge_id);
  return edge->name;
}

}  // namespace

// Registers the inventory and key routes here, then the other groups through the add_* methods.
// The two reads run on ctx_.pool, the inventory writes on slow_pool and the key routes on
// router_pool; the writes registered here also pass the write guard.
void RouterRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  // Binds a member handler to this object. The stored closure keeps `this`, so the RouterRoutes
  // object has to outlive the route table's handlers.
  auto on = [this](base::WorkerPool& pool, http::Response (RouterRoutes::*handler)(http::Request&)) {
    return on_router_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); });
  };
  // Captures by reference, which works because it is called only while this method runs; what it
  // registers holds copies of the handler pointer.
  auto guarded = [&](Verb verb, std::string_view path, base::WorkerPool& pool,
                     http::Response (RouterRoutes::*handler)(http::Request&)) {
    routes.add_guarded(api::Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(write_keys_),
                       on(pool, handler), slow);
  };
  routes.add(api::Access::api, Verb::get, "/routers", on(ctx_.pool, &RouterRoutes::handle_list), slow);
  routes.add(api::Access::api, Verb::get, "/routers/:id", on(ctx_.pool, &RouterRoutes::handle_get), slow);
  guarded(Verb::post, "/routers", ctx_.slow_pool, &RouterRoutes::handle_create);
  guarded(Verb::put, "/routers/:id", ctx_.slow_pool, &RouterRoutes::handle_update);
  guarded(Verb::delete_, "/routers/:id", ctx_.slow_pool, &RouterRoutes::handle_delete);
  guarded(Verb::post, "/routers/:id/keygen", ctx_.router_pool, &RouterRoutes::handle_keygen);
  guarded(Verb::post, "/routers/:id/onboard", ctx_.router_pool, &RouterRoutes::handle_onboard);
  guarded(Verb::post, "/routers/:id/install-key", ctx_.router_pool, &RouterRoutes::handle_install_key);
  add_change_routes(routes);
  add_view_routes(routes);
  add_prefix_entry_routes(routes);
  add_prefix_origin_routes(routes);
  add_bridge_domain_routes(routes);
  add_backbone_routes(routes);
}

// The list starts as an array, so an empty inventory answers [] and not null.
http::Response RouterRoutes::handle_list(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& r : d_.store.list()) list.push_back(router_answer(*r));
  return http::json(list);
}

http::Response RouterRoutes::handle_get(http::Request& req) {
  auto r = d_.store.get(req.param("id"));
  if (!r) return router_not_found();
  return http::json(router_answer(*r));
}

// Each check that can refuse the request runs before the insert, so a refused create leaves
// nothing in the store.
http::Response RouterRoutes::handle_create(http::Request& req) {
  CreateRouterRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  if (auto c = check_router_host(body.host); !c) return http::bad_request(c.error());
  if (auto c = check_router_port(body.port); !c) return http::bad_request(c.error());

  const auto now = base::now();
  store::Router r;
  r.name = body.name;
  r.host = body.host;
  // A port of 0 stands for "not given" and is stored as 22.
  r.port = body.port == 0 ? 22 : body.port;
  r.platform = body.platform.empty() ? "juniper" : body.platform;
  r.edge_id = body.edge_id;
  r.location = body.location;
  r.role = body.role.empty() ? "core" : body.role;
  r.snmp_community = body.snmp_community;
  r.ssh_user = "cv-bgp";
  r.created_at = now;
  r.updated_at = now;
  // The edge is optional. With an id, the edge must exist and its name is stored beside the id;
  // without one, both stay empty.
  if (!r.edge_id.empty()) {
    auto name = router_edge_name(d_.bgp, req, r.edge_id);
    if (auto* refused = std::get_if<http::Response>(&name)) return std::move(*refused);
    r.edge_name = std::get<std::string>(name);
  }
  // Two creates in one nanosecond: the later takes the next one, never the
  // same id.
  for (std::int64_t nanos = base::unix_nanos(now);; ++nanos) {
    // If rtr-1700000000000000005 is taken, insert refuses it and the next pass tries
    // rtr-1700000000000000006. Only the id moves on; created_at keeps the time first read.
    r.id = fmt::format("rtr-{}", nanos);
    if (d_.store.insert(r)) break;
  }
  // Reached only once the insert has succeeded, so a refused create signals no change.
  ctx_.changed();
  log::info("Router added", {{"id", r.id}, {"name", r.name}, {"host", r.host}});
  return http::json(http::Status::created, router_answer(r));
}

// A partial update with two ways to say "keep". For plain text fields an empty value keeps the
// stored one; for optional fields absence keeps it, while a present but empty value clears it. All
// checks come before the store is touched.
http::Response RouterRoutes::handle_update(http::Request& req) {
  const std::string id(req.param("id"));
  // Used only to answer 404 before the body is read; the edit below does not build on this record.
  auto stored = d_.store.get(id);
  if (!stored) return router_not_found();
  UpdateRouterRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  if (!body.host.empty()) {
    if (auto c = check_router_host(body.host); !c) return http::bad_request(c.error());
  }
  if (auto c = check_router_port(body.port); !c) return http::bad_request(c.error());
  // An empty fingerprint skips the format check because it is the way to clear the pin.
  if (body.host_key_fp && !body.host_key_fp->empty()) {
    if (auto c = check_host_key_fp(*body.host_key_fp); !c) return http::bad_request(c.error());
  }
  // The edge is looked up before the store update, so an unknown edge refuses the request with the
  // record unchanged.
  std::optional<std::string> edge_name;
  if (body.edge_id && !body.edge_id->empty()) {
    auto name = router_edge_name(d_.bgp, req, *body.edge_id);
    if (auto* refused = std::get_if<http::Response>(&name)) return std::move(*refused);
    edge_name = std::get<std::string>(name);
  }

  // The edit applies to the record that update passes in, not to `stored`, and sets only what the
  // body supplied, plus the update time.
  auto changed = d_.store.update(id, [&](store::Router& r) {
    // Name, host, platform, location and role go through this, so none of them can be emptied by
    // this route.
    auto replace_text = [](std::string& field, const std::string& value) {
      if (!value.empty()) field = value;
    };
    replace_text(r.name, body.name);
    replace_text(r.host, body.host);
    replace_text(r.platform, body.platform);
    replace_text(r.location, body.location);
    replace_text(r.role, body.role);
    if (body.port != 0) r.port = body.port;
    if (body.edge_id) {
      r.edge_id = *body.edge_id;
      // Id and name change together: an edge_id of "" leaves edge_name unset above, so both end up
      // empty.
      r.edge_name = edge_name.value_or("");
    }
    if (body.snmp_community) r.snmp_community = *body.snmp_community;
    // Surrounding blanks are dropped, so " ge-0/0/1 " is stored as "ge-0/0/1" and a blank value
    // clears the field.
    if (body.inner_wan_port) r.inner_wan_port = std::string(base::trim_space(*body.inner_wan_port));
    // A new host keeps the pin: the same router moved to another address
    // still presents its key, and a different one must not be trusted silently.
    if (body.host_key_fp) r.host_key_fp = *body.host_key_fp;
    r.updated_at = base::now();
  });
  if (!changed) return router_not_found();  // deleted meanwhile
  ctx_.changed();
  return http::json(router_answer(*changed));
}

http::Response RouterRoutes::handle_delete(http::Request& req) {
  const std::string id(req.param("id"));
  if (!d_.store.get(id)) return router_not_found();
  d_.store.remove(id);
  // The intents member may be null. When present, its entry for this id is dropped once the router
  // has been removed.
  if (d_.intents) d_.intents->drop(id);
  ctx_.changed();
  return http::json(base::Json{{"status", "deleted"}});
}

}  // namespace cvbgp::api
