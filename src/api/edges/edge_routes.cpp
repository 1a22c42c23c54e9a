/*
 * Serves the edge and fabric routes and turns edge records into JSON answers and router or install
 * texts. Edge records are read and written through the BGP server, new ones go through the
 * registry, and linked routers follow through the router store. An update or delete runs in a
 * fixed order: store the change, adjust the linked routers, broadcast, signal the state change,
 * then rebuild the fabrics. A failed store returns before the later steps, so clients hear only of
 * changes that took hold. Edge records leave through edge_answer, which keeps the API secret out.
 */
#include "api/edges/edge_routes.hpp"

#include "api/edges/edge_answer.hpp"
#include "api/edges/edge_instance_files.hpp"
#include "api/edges/edge_request.hpp"
#include "api/secret_body.hpp"
#include "http/blocking.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "bgp/junos_peering.hpp"
#include "bgp/server.hpp"
#include "deploy/target_names.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api::edges {
namespace {

// Starts from an explicit array, so a list without edges encodes as [] and not as null.
base::Json edges_answer(const std::vector<bgp::Edge>& edges) {
  base::Json list = base::Json::array();
  for (const auto& e : edges) list.push_back(edge_answer(e));
  return list;
}

// The body's fields of an edge record; the id, ASN, flags, live fields and
// (write-only) secret are the caller's.
void apply_body(bgp::Edge& e, const CreateEdgeRequest& body) {
  // The body replaces these fields and is not merged into them: an optional field left out of the
  // request is an empty string here, so an update without "location" clears the stored location.
  e.name = body.name;
  e.short_name = body.short_name;
  e.location = body.location;
  e.description = body.description;
  e.peer_ip = body.peer_ip;
  // The request has no IPv4 field of its own, so peer_ip fills both and they stay equal after a
  // create or an update.
  e.public_ipv4 = body.peer_ip;
  e.public_ipv6 = body.public_ipv6;
  e.fabric_id = body.fabric_id;
  e.backbone_ip = body.backbone_ip;
  e.api_url = body.api_url;
}

}  // namespace

void EdgeRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // The verb alone picks the pool, so a new GET handler that saves or blocks for long would hold
  // up the ordinary pool.
  auto pool_for = [this](Verb verb) -> base::WorkerPool& { return verb == Verb::get ? ctx_.pool : ctx_.slow_pool; };
  auto add = [&](Verb verb, std::string_view path, http::Response (EdgeRoutes::*handler)(http::Request&)) {
    // The handler pointer is captured by value, since the inner lambda runs after add_to and its
    // locals are gone; only the object behind `this` has to live on.
    routes.add(Access::api, verb, path,
               http::on_pool(pool_for(verb), [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };

  add(Verb::get, "/edges", &EdgeRoutes::handle_list_edges);
  add(Verb::post, "/edges", &EdgeRoutes::handle_create_edge);
  add(Verb::put, "/edges/:id", &EdgeRoutes::handle_update_edge);
  add(Verb::delete_, "/edges/:id", &EdgeRoutes::handle_delete_edge);
  add(Verb::get, "/edges/:id/config", &EdgeRoutes::handle_edge_config);
  add(Verb::get, "/edges/:id/edge-config", &EdgeRoutes::handle_edge_rr_config);
  add(Verb::get, "/fabrics", &EdgeRoutes::handle_list_fabrics);
  add(Verb::post, "/fabrics", &EdgeRoutes::handle_create_fabric);
  add(Verb::delete_, "/fabrics/:id", &EdgeRoutes::handle_delete_fabric);
  add(Verb::get, "/resolve/:ip", &EdgeRoutes::handle_resolve_ip);
}

http::Response EdgeRoutes::handle_list_edges(http::Request& req) {
  auto edges = deps_.bgp.list_edges(req.context());
  if (!edges) return http::error(http::Status::internal_server_error, edges.error());
  return http::json(edges_answer(*edges));
}

// The secret is set apart from apply_body, which leaves it out. The answer shows the record that
// the registry returns, not the draft, so what the registry filled in is visible to the caller.
http::Response EdgeRoutes::handle_create_edge(http::Request& req) {
  CreateEdgeRequest body;
  if (auto r = bind_secret_body(req, body); !r) return http::bad_request(r.error());
  bgp::Edge draft;
  apply_body(draft, body);
  draft.api_secret = body.api_secret;
  auto e = deps_.registry.create(req.context(), std::move(draft));
  if (!e) return http::error(http::Status::internal_server_error, e.error());
  return http::json(http::Status::created, base::Json{{"status", "created"}, {"edge", edge_answer(*e)}});
}

// The edge is looked up before the body is read, so an unknown id answers 404 even with a
// malformed body. The changes go into a copy that keeps the stored id, even when the short name
// changes.
http::Response EdgeRoutes::handle_update_edge(http::Request& req) {
  auto stored = deps_.bgp.get_edge(req.context(), req.param("id"));
  if (!stored) return http::error(http::Status::not_found, stored.error());
  CreateEdgeRequest body;
  if (auto r = bind_secret_body(req, body); !r) return http::bad_request(r.error());
  auto e = *stored;
  apply_body(e, body);
  // Write-only: answers never carry it, so an empty one keeps the stored secret.
  if (!body.api_secret.empty()) e.api_secret = body.api_secret;
  // On failure the handler stops here, before the routers are relinked or an event goes out under
  // the new name.
  if (auto r = deps_.bgp.add_edge(req.context(), e); !r)
    return http::error(http::Status::internal_server_error, r.error());
  deps_.routers.relink_edge(e.id, e.name);
  ctx_.broadcast("edge.updated", edge_answer(e));
  ctx_.changed();
  deps_.registry.rebuild_fabrics();
  return http::json(base::Json{{"status", "updated"}, {"edge", edge_answer(e)}});
}

http::Response EdgeRoutes::handle_delete_edge(http::Request& req) {
  const std::string id(req.param("id"));
  // Read before the removal, because the failure branch below needs the edge's peer address to
  // look for its session.
  auto stored = deps_.bgp.get_edge(req.context(), id);
  if (auto r = deps_.bgp.remove_edge(req.context(), id); !r) {
    // An edge whose session never came up (refused, or never enabled) is
    // gone all the same; only a session the speaker keeps is a failure.
    const bool session_absent =
        stored && !deps_.bgp.get_neighbor(req.context(), stored->bgp_peer_address()).has_value();
    // An unknown id has no stored record, so a failed removal of it ends here. A known edge
    // without a session goes on through the same clean-up as a normal delete.
    if (!session_absent) return http::error(http::Status::internal_server_error, r.error());
  }
  if (auto n = deps_.routers.unlink_edge(id); n > 0)
    log::info("Unlinked routers from deleted edge", {{"edge", id}, {"routers", n}});
  ctx_.broadcast("edge.deleted", base::Json{{"id", id}});
  ctx_.changed();
  deps_.registry.rebuild_fabrics();
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response EdgeRoutes::handle_list_fabrics(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& f : deps_.fabrics.list()) list.push_back(f);
  return http::json(list);
}

// A fabric sent with an id keeps it. One sent without gets "fabric-" and the current time in
// nanoseconds, so one second after the epoch would give "fabric-1000000000".
http::Response EdgeRoutes::handle_create_fabric(http::Request& req) {
  bgp::Fabric f;
  if (auto r = req.bind_json(f); !r) return http::bad_request(r.error());
  // The id is a path segment of the fabric's routes, its delete among them.
  if (!f.id.empty() && !deploy::check_short_name(f.id))
    return http::error(http::Status::bad_request, fmt::format("invalid fabric id: {:?}", f.id));
  if (f.id.empty()) f.id = fmt::format("fabric-{}", base::unix_nanos(base::now()));
  deps_.fabrics.put(f);
  ctx_.changed();
  deps_.registry.rebuild_fabrics();
  return http::json(http::Status::created, f);
}

http::Response EdgeRoutes::handle_delete_fabric(http::Request& req) {
  const std::string id(req.param("id"));
  deps_.fabrics.remove(id);
  if (auto edges = deps_.bgp.list_edges(req.context())) {
    // Each edge is taken by value so that its fabric id can be cleared and the record stored
    // again. A failed store is logged and the loop goes on, so one edge does not keep the others
    // attached.
    for (auto e : *edges) {
      if (e.fabric_id != id) continue;
      e.fabric_id.clear();
      if (auto r = deps_.bgp.add_edge(req.context(), e); !r)
        log::error("Failed to detach edge from deleted fabric", {{"error", r.error()}, {"edge", e.id}});
    }
  }
  // Signalled and rebuilt only after the loop, so the rebuild works from edges that are already
  // detached.
  ctx_.changed();
  deps_.registry.rebuild_fabrics();
  return http::json(base::Json{{"status", "deleted"}});
}

http::Response EdgeRoutes::handle_resolve_ip(http::Request& req) {
  return http::json(base::Json{{"ip", std::string(req.param("ip"))}, {"resolved", false}});
}

// Builds the router's side of the session as text and stores nothing. Only the exact format
// "delete" gives the removal commands, and that answer returns before the password is looked at;
// other values give the "set" form.
http::Response EdgeRoutes::handle_edge_config(http::Request& req) {
  auto e = deps_.bgp.get_edge(req.context(), req.param("id"));
  if (!e) return http::error(http::Status::not_found, e.error());
  const auto router_name = req.query("router_name").value_or("MX204");
  // The default stands in only for an absent parameter. The check below lets the placeholder and
  // an empty value through, and otherwise demands an IP address.
  const auto router_ip = req.query("router_ip").value_or("<ROUTER_IP>");
  // The router address becomes a bare word of router commands.
  if (!router_ip.empty() && router_ip != "<ROUTER_IP>" && !base::IpAddress::parse(router_ip))
    return http::error(http::Status::bad_request, fmt::format("router_ip: {:?} is not an IP address", router_ip));
  if (req.query("format").value_or("set") == "delete")
    return http::json(
        base::Json{{"config", bgp::generate_junos_delete_config(router_name, e->peer_ip)}, {"format", "delete"}});
  bgp::EdgePeeringParams p;
  p.edge_ip = e->peer_ip;
  p.edge_short_name = e->short_name;
  p.asn = deps_.bgp.local_asn();
  p.router_name = router_name;
  p.router_ip = router_ip;
  p.auth_key = req.query("password").value_or("");
  // The router would hold another key than the edge's.
  if (auto problem = bgp::auth_key_problem(p.auth_key); !problem.empty())
    return http::error(http::Status::bad_request, problem);
  // Both options are on unless the query says exactly "false": a missing bfd or bfd=0 leaves it
  // on, bfd=false turns it off.
  p.bfd = req.query("bfd").value_or("") != "false";
  p.flowspec = req.query("flowspec").value_or("") != "false";
  return http::json(base::Json{{"config", bgp::generate_junos_config(p)}, {"format", "set"}});
}

// The texts are built from the stored edge plus the central's ASN and router id. A value that
// edge_instance_files refuses answers 400, although it may come from the stored record and not
// from the request.
http::Response EdgeRoutes::handle_edge_rr_config(http::Request& req) {
  auto e = deps_.bgp.get_edge(req.context(), req.param("id"));
  if (!e) return http::error(http::Status::not_found, e.error());
  EdgeInstanceInputs in;
  in.edge = *e;
  in.asn = deps_.bgp.local_asn();
  in.central_router_id = deps_.bgp.router_id();
  // Never a fixed text nor the stored secret: a public value would let
  // anyone in, and the stored one is write-only. Empty, the edge refuses
  // every /api request until its operator writes the secret in.
  in.central_secret = req.query("secret").value_or("");
  auto files = edge_instance_files(in);
  if (!files) return http::bad_request(files.error());
  return http::json(base::Json{{"edge", edge_answer(*e)},
                               {"config", files->config},
                               {"service", files->service},
                               {"install_script", files->install_script}});
}

}  // namespace cvbgp::api::edges
