/*
 * Serves the daemon's status and the peer routes: the peers themselves, their on/off switch and
 * their prefixes. add_to() binds each handler to a worker pool, and the handlers work through the
 * speaker in `deps_.bgp`, which holds the neighbors and their prefix lists. A change runs in a
 * fixed order: find or check the peer, decode and check any body, apply it to the speaker,
 * broadcast an event, and save through ctx_.changed(), which the on/off switch leaves out. An
 * error answered to the caller returns before the broadcast. A prefix list and its filter change
 * together under `prefix_mu_`.
 */
#include "api/bgp_ops/peer_routes.hpp"

#include <unistd.h>

#include <climits>

#include "api/bgp_ops/peer_requests.hpp"
#include "api/control_plane/control_plane_status.hpp"
#include "api/secret_body.hpp"
#include "api/hub/hub.hpp"
#include "http/blocking.hpp"
#include "base/log.hpp"
#include "bgp/peer_address.hpp"
#include "bgp/server.hpp"
#include "fleet/customer_provisioner.hpp"
#include "policy/irr_validator.hpp"
#include "policy/rpki_validator.hpp"
#include "update/updater.hpp"

namespace cvbgp::api::bgp_ops {
namespace {

// The buffer is zeroed and one byte longer than the size passed on, so the name is terminated even
// if gethostname() cuts it short. A failure gives an empty name.
std::string peer_routes_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Goes by the session's status, not by `is_enabled`: a peer switched on but not established counts
// as down.
bool peer_routes_established(const bgp::Neighbor& n) { return n.status == bgp::kStatusEstablished; }

}  // namespace

// The registered lambdas keep `this`, so this object must live as long as the routes can be
// called.
void PeerRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  // Reads get the ordinary pool and changes the slow one, so a change that waits for the speaker
  // or an edge takes no thread from the reads.
  auto pool_for = [this](Verb verb) -> base::WorkerPool& { return verb == Verb::get ? ctx_.pool : ctx_.slow_pool; };
  // The pool is picked once, at registration. The stored lambda copies only `this` and the
  // handler, because the locals of add_to() are gone by the time a request arrives.
  auto add = [&](Verb verb, std::string_view path, http::Response (PeerRoutes::*handler)(http::Request&)) {
    routes.add(Access::api, verb, path,
               http::on_pool(pool_for(verb), [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };

  add(Verb::get, "/status", &PeerRoutes::handle_status);
  add(Verb::get, "/peers", &PeerRoutes::handle_list_peers);
  add(Verb::post, "/peers", &PeerRoutes::handle_create_peer);
  add(Verb::get, "/peers/:ip", &PeerRoutes::handle_get_peer);
  add(Verb::put, "/peers/:ip", &PeerRoutes::handle_update_peer);
  add(Verb::delete_, "/peers/:ip", &PeerRoutes::handle_delete_peer);
  // Both switch routes share one handler with an extra flag; its signature does not fit `add`, so
  // they are registered by hand.
  routes.add(Access::api, Verb::post, "/peers/:ip/disable",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_set_peer_enabled(req, false); }));
  routes.add(Access::api, Verb::post, "/peers/:ip/enable",
             http::on_pool(ctx_.slow_pool, [this](http::Request& req) { return handle_set_peer_enabled(req, true); }));
  add(Verb::post, "/peers/:ip/prefixes", &PeerRoutes::handle_add_prefix);
  add(Verb::delete_, "/peers/:ip/prefixes/:pfxid", &PeerRoutes::handle_remove_prefix);
}

// All three peer counts come from one listing, so up and down add up to the total. If the listing
// fails, the whole status is a 500.
http::Response PeerRoutes::handle_status(http::Request& req) {
  auto neighbors = deps_.bgp.list_neighbors(req.context());
  if (!neighbors) return http::error(http::Status::internal_server_error, neighbors.error());
  std::int64_t up = 0;
  // With five neighbors of which three are established, `up` ends at 3 and peers_down becomes 2,
  // peers switched off included.
  for (const auto& n : *neighbors) up += peer_routes_established(n) ? 1 : 0;
  const auto total = static_cast<std::int64_t>(neighbors->size());
  base::Json status{
      {"version", deps_.version},
      {"build_time", deps_.build_time},
      {"asn", deps_.bgp.local_asn()},
      {"mode", "central"},
      {"hostname", peer_routes_host_name()},
      {"started_at", base::time_json(deps_.started_at)},
      {"uptime_seconds", std::chrono::duration_cast<std::chrono::seconds>(base::now() - deps_.started_at).count()},
      {"config_path", deps_.settings.config_path},
      {"peers_total", total},
      {"peers_up", up},
      {"peers_down", total - up},
      {"ws_clients", deps_.hub.client_count()},
      {"tavrin_enabled", deps_.tavrin_enabled},
      {"update", deps_.updater ? base::Json(deps_.updater->status()) : base::Json{{"enabled", false}}},
      {"control_plane", control_plane_status_json(deps_.control_plane.get())},
  };
  // Without a validator both keys are absent rather than 0, which tells "no RPKI" from "no ROAs
  // loaded".
  if (const auto& rpki = deps_.rpki) {
    status["rpki_roas"] = rpki->roa_count();
    status["rpki_last_sync"] = base::time_json(rpki->last_sync());
  }
  status["irr_enabled"] = deps_.irr != nullptr;
  return http::json(status);
}

// Both filters are optional and combine. `status` knows "up" and "down" and any other value
// filters nothing, whereas a `type` that no peer has gives an empty result.
http::Response PeerRoutes::handle_list_peers(http::Request& req) {
  auto neighbors = deps_.bgp.list_neighbors(req.context());
  if (!neighbors) return http::error(http::Status::internal_server_error, neighbors.error());
  const auto type = req.query("type").value_or("");
  const auto state = req.query("status").value_or("");
  std::vector<bgp::Neighbor> kept;
  for (auto& n : *neighbors) {
    if (!type.empty() && n.peer_type != type) continue;
    if (state == "up" && !peer_routes_established(n)) continue;
    if (state == "down" && peer_routes_established(n)) continue;
    kept.push_back(std::move(n));
  }
  return http::json(base::list_or_null(kept));
}

// The path names the peer by address, but its prefixes are looked up by the neighbor's id, the key
// of the prefix lists and filters.
http::Response PeerRoutes::handle_get_peer(http::Request& req) {
  auto n = deps_.bgp.get_neighbor(req.context(), req.param("ip"));
  if (!n) return http::error(http::Status::not_found, n.error());
  return http::json(base::Json{{"peer", *n}, {"prefixes", base::list_or_null(deps_.bgp.get_prefixes(n->id))}});
}

// The speaker comes first and the edge second. Once the speaker has taken the peer it stays, even
// if the push to the edge fails: the answer is still 201, with the failure told in its body.
http::Response PeerRoutes::handle_create_peer(http::Request& req) {
  CreatePeerRequest body;
  if (auto r = bind_secret_body(req, body); !r) return http::bad_request(r.error());
  // The speaker's own wording for a text that is no address, as callers know it.
  if (!bgp::peer_address_of(body.neighbor_ip))
    return http::error(http::Status::bad_request, fmt::format("invalid peer address {:?}", body.neighbor_ip));
  // A refusal marked `held` is a conflict with something existing (409); any other is a fault of
  // the request (400).
  if (auto refused = bgp::refuse_central_peer_address(deps_.bgp, req.context(), body.neighbor_ip, "this daemon"))
    return http::error(refused->held ? http::Status::conflict : http::Status::bad_request, refused->message);

  bgp::Neighbor n;
  n.id = fmt::format("ui-{}-{}", body.neighbor_ip, base::unix_seconds(base::now()));
  n.name = body.name;
  n.description = body.description;
  n.peer_asn = body.peer_asn;
  n.peer_type = body.peer_type;
  n.neighbor_ip = body.neighbor_ip;
  n.local_ip = body.local_ip;
  n.password = body.password;
  n.multihop_ttl = body.multihop_ttl;
  n.max_prefixes_v4 = body.max_prefixes_v4;
  n.max_prefixes_v6 = body.max_prefixes_v6;
  n.edge_id = body.edge_id;
  // No capabilities in the body means unicast alone. The provisioner below still gets the list as
  // it was sent, empty or not.
  n.capabilities = body.capabilities.empty() ? std::vector<std::string>{bgp::kCapabilityUnicast} : body.capabilities;
  n.is_enabled = true;

  // A peer the speaker refuses is refused here, before anything is pushed or saved.
  if (auto checked = deps_.bgp.check_neighbor(n); !checked) return http::bad_request(checked.error());
  // A customer's session runs only with its filter: nothing authorised yet, nothing taken.
  if (auto added = deps_.bgp.provision_neighbor(req.context(), n); !added) return http::bad_request(added.error());

  const auto push = deps_.provisioner.provision(req.context(), n, body.capabilities);

  ctx_.broadcast("peer.created", base::Json{{"ip", body.neighbor_ip}, {"edge", body.edge_id}});
  ctx_.changed();
  base::Json answer{{"status", "created"}, {"peer", n}};
  // Said, so that a page can tell the operator the edge lacks the peer.
  if (push.pushed) {
    // Without a push the key is absent, so a missing `edge_push` is not a failure.
    answer["edge_push"] = push.error ? "failed" : "ok";
    if (push.error) answer["edge_push_error"] = push.error->message();
  }
  return http::json(http::Status::created, answer);
}

// Starts from the stored neighbor, so its id and its on/off state survive. Optional fields left
// out are not kept, though: description, TTL, prefix limits and edge go back to empty or 0, so a
// caller must send them again. Password and capabilities are the exceptions.
http::Response PeerRoutes::handle_update_peer(http::Request& req) {
  const std::string ip(req.param("ip"));
  auto stored = deps_.bgp.get_neighbor(req.context(), ip);
  if (!stored) return http::error(http::Status::not_found, stored.error());
  CreatePeerRequest body;
  if (auto r = bind_secret_body(req, body); !r) return http::bad_request(r.error());

  // A copy: the edits reach the speaker only with provision_neighbor() below, so a body refused
  // before that changes nothing.
  auto n = *stored;
  n.name = body.name;
  n.description = body.description;
  n.peer_asn = body.peer_asn;
  n.peer_type = body.peer_type;
  // The password is write-only: answers never show it, so an empty one
  // means "unchanged" rather than "remove".
  if (!body.password.empty()) n.password = body.password;
  n.multihop_ttl = body.multihop_ttl;
  n.max_prefixes_v4 = body.max_prefixes_v4;
  n.max_prefixes_v6 = body.max_prefixes_v6;
  n.edge_id = body.edge_id;
  // An empty list keeps the stored capabilities here, while at creation it stands for unicast.
  if (!body.capabilities.empty()) n.capabilities = body.capabilities;
  // Checked apart from the provisioning so that a bad value is the caller's error (400) and a
  // later failure the server's (500).
  if (auto checked = deps_.bgp.check_neighbor(n); !checked) return http::bad_request(checked.error());
  // A change of type puts on or takes off the customer filter.
  if (auto r = deps_.bgp.provision_neighbor(req.context(), n); !r)
    return http::error(http::Status::internal_server_error, r.error());
  ctx_.broadcast("peer.updated", base::Json{{"ip", ip}});
  ctx_.changed();
  return http::json(base::Json{{"status", "updated"}, {"peer", n}});
}

http::Response PeerRoutes::handle_delete_peer(http::Request& req) {
  const std::string ip(req.param("ip"));
  auto stored = deps_.bgp.get_neighbor(req.context(), ip);
  if (!stored) return http::error(http::Status::not_found, stored.error());
  // Done while the stored id is still at hand, since the filter is keyed by it and not by the
  // address. Its failure does not stop the removal of the peer.
  if (!stored->id.empty()) (void)deps_.bgp.remove_prefix_filter(req.context(), stored->id);
  if (auto r = deps_.bgp.remove_neighbor(req.context(), ip); !r)
    return http::error(http::Status::internal_server_error, r.error());
  ctx_.broadcast("peer.deleted", base::Json{{"ip", ip}});
  ctx_.changed();
  return http::json(base::Json{{"status", "deleted"}});
}

// Does not test whether the peer is already in the wanted state: a repeated call updates the
// speaker and broadcasts again.
http::Response PeerRoutes::handle_set_peer_enabled(http::Request& req, bool enabled) {
  const std::string ip(req.param("ip"));
  auto stored = deps_.bgp.get_neighbor(req.context(), ip);
  if (!stored) return http::error(http::Status::not_found, stored.error());
  auto n = *stored;
  n.is_enabled = enabled;
  if (auto r = deps_.bgp.update_neighbor(req.context(), n); !r)
    return http::error(http::Status::internal_server_error, r.error());
  // Switching a session is not part of the state file: no save.
  ctx_.broadcast(enabled ? "peer.enabled" : "peer.disabled", base::Json{{"ip", ip}});
  return http::json(base::Json{{"status", enabled ? "enabled" : "disabled"}});
}

// The filter is always built from the whole list, not from the new prefix alone. Everything that
// can be checked on the body is checked before the lock is taken.
http::Response PeerRoutes::handle_add_prefix(http::Request& req) {
  const std::string ip(req.param("ip"));
  auto n = deps_.bgp.get_neighbor(req.context(), ip);
  if (!n) return http::error(http::Status::not_found, n.error());
  AddPrefixRequest body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  if (auto r = check_prefix_request(body); !r) return http::bad_request(r.error());

  bgp::Prefix p;
  // Nanoseconds, unlike the seconds in a peer's id, as one peer may get several prefixes within a
  // second. handle_remove_prefix() finds the prefix by this id.
  p.id = fmt::format("pfx-{}-{}", ip, base::unix_nanos(base::now()));
  p.peer_id = n->id;
  p.prefix = body.prefix;
  // A colon occurs in IPv6 text only, so the family is known without parsing, also for a text
  // without "/".
  p.prefix_type = body.prefix.find(':') != std::string::npos ? "ipv6" : "ipv4";
  p.origin = "customer";
  p.max_length = body.max_length;
  p.local_pref = body.local_pref;
  p.is_authorized = p.is_active = true;
  {
    // From the read of the list to the filter built from it, one step.
    std::lock_guard lock(prefix_mu_);
    // Stays unchanged for the way back below, while `list` takes the new prefix.
    const auto before = deps_.bgp.get_prefixes(n->id);
    auto list = before;
    list.push_back(p);
    deps_.bgp.set_prefixes(n->id, list);
    if (auto r = deps_.bgp.add_prefix_filter(req.context(), n->id, list); !r) {
      // A refused prefix must not stay to break every later one: the list
      // goes back, and the filter with it (its set may hold the new entry).
      deps_.bgp.set_prefixes(n->id, before);
      (void)deps_.bgp.add_prefix_filter(req.context(), n->id, before);
      return http::bad_request(r.error());
    }
  }
  // Outside the lock, so the next prefix change does not wait for the broadcast or the save.
  ctx_.broadcast("prefix.added", base::Json{{"ip", ip}, {"prefix", p.prefix}});
  ctx_.changed();
  return http::json(http::Status::created, base::Json{{"status", "created"}, {"prefix", p}});
}

http::Response PeerRoutes::handle_remove_prefix(http::Request& req) {
  const std::string ip(req.param("ip"));
  const std::string id(req.param("pfxid"));
  auto n = deps_.bgp.get_neighbor(req.context(), ip);
  if (!n) return http::error(http::Status::not_found, n.error());
  {
    // The lock of handle_add_prefix(): without it two changes could start from the same list, and
    // the later write would undo the earlier one.
    std::lock_guard lock(prefix_mu_);
    auto list = deps_.bgp.get_prefixes(n->id);
    std::vector<bgp::Prefix> kept;
    for (auto& p : list)
      if (p.id != id) kept.push_back(std::move(p));
    // Moving elements out does not shorten `list`, so equal sizes mean no id matched: three listed
    // and two kept is a removal, three and three a 404. The return comes before anything is
    // written back.
    if (kept.size() == list.size()) return http::error(http::Status::not_found, "prefix not found");
    deps_.bgp.set_prefixes(n->id, kept);
    if (kept.empty())
      (void)deps_.bgp.remove_prefix_filter(req.context(), n->id);
    else
      (void)deps_.bgp.add_prefix_filter(req.context(), n->id, kept);
  }
  ctx_.broadcast("prefix.removed", base::Json{{"ip", ip}, {"prefix_id", id}});
  ctx_.changed();
  return http::json(base::Json{{"status", "removed"}});
}

}  // namespace cvbgp::api::bgp_ops
