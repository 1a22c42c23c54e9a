// The handlers of the remote-control routes of one edge.
#include <yaml-cpp/yaml.h>

#include "api/edges/remote_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/secret_body.hpp"
#include "api/system/config_secrets.hpp"
#include "base/ip.hpp"
#include "bgp/peer_address.hpp"
#include "config/secret_keys.hpp"
#include "bgp/server.hpp"
#include "edge/api/neighbor_address.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

namespace {

// Without "restart" the flag stays false, and the configuration is pushed with no restart.
struct RemotePushBody {
  std::string config;
  bool restart = false;
};

base::Result<void> decode_json(const base::Json& j, RemotePushBody& out) {
  return base::ObjectReader(j).required("config", out.config).field("restart", out.restart).finish();
}

// The port stays 0 when the request leaves it out, and that 0 is forwarded to the edge as it is.
struct RemoteBackboneBody {
  std::string host;
  int port = 0;
  std::string community;
};

base::Result<void> decode_json(const base::Json& j, RemoteBackboneBody& out) {
  // An empty community is passed on (the edge keeps its own); a missing one is refused.
  base::ObjectReader reader(j);
  reader.required("host", out.host).field("port", out.port);
  // The key test has to come before the comparison, because the lookup in a const object needs the
  // key to exist. A community of "" takes the optional path and passes, while a body with only a
  // host goes to required() and is refused.
  if (j.is_object() && j.contains("community") && j["community"] == "") {
    reader.field("community", out.community);
  } else {
    reader.required("community", out.community);
  }
  return reader.finish();
}

// The pushed text must be a YAML mapping; the edge checks the rest.
base::Result<void> remote_check_yaml(const std::string& text) {
  // Declared outside the try block so that the mapping test after it can still see the parsed
  // document.
  YAML::Node doc;
  try {
    doc = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return base::fail("invalid YAML: {}", e.what());
  }
  // Valid YAML is not enough: an empty text loads as a null node and a lone word as a scalar, and
  // both are refused here before the edge is contacted.
  if (!doc.IsMap()) return base::fail("invalid YAML: the top level is not a mapping");
  return {};
}

// The admin listener's address as an edge reaches it: its own address, or,
// bound to every interface, the router id the edges peer with. The admin
// listener has no TLS of its own.
base::Result<std::string> remote_download_url(const std::optional<boost::asio::ip::tcp::endpoint>& bound,
                                              const std::string& router_id) {
  // An empty endpoint means that there is no listener to download from, so the update fails here
  // and the edge is never sent a dead address.
  if (!bound) return base::fail("the admin listener is not running");
  // A wildcard bind address means nothing to another host, so the router id takes its place. A
  // listener on every interface at port 8080 thus gives the router id followed by ":8080".
  std::string host = bound->address().is_unspecified() ? router_id : bound->address().to_string();
  auto address = base::IpAddress::parse(host);
  // Covers a router id that is empty, unparsable or itself a wildcard; in each case there is no
  // host that an edge could connect to.
  if (!address || address->is_unspecified())
    return base::fail("no address to send the edge to: the admin listener binds every interface and no router id is set");
  // An IPv6 host needs brackets in a URL, or its colons would run into the one before the port.
  if (address->is_v6()) host = "[" + address->to_string() + "]";
  return fmt::format("http://{}:{}/update/binary", host, bound->port());
}

// The error text of an edge's 409 answer, when that is what failed.
std::optional<std::string> remote_edge_conflict(const base::Error& e) {
  // Must match the wording of the edge client's error exactly. If that text changes, this function
  // finds no conflict and handle_add_peer answers 502 where it should pass on a 409.
  constexpr std::string_view kConflict = "edge returned 409: ";
  if (!e.message().starts_with(kConflict)) return std::nullopt;
  auto doc = base::parse_json(std::string_view(e.message()).substr(kConflict.size()));
  // Gives nothing unless the rest of the message is a JSON object with a string "error". The
  // message edge returned 409: {"error": "address in use"} becomes "edge refused the peer: address
  // in use".
  if (!doc || !doc->is_object() || !doc->contains("error") || !(*doc)["error"].is_string()) return std::nullopt;
  return "edge refused the peer: " + (*doc)["error"].get<std::string>();
}

// The SNMP community is write-only: answers only tell whether one is set.
base::Json remote_without_community(base::Json answer) {
  // An answer that is no object, or has no "community", passes through unchanged and gets no
  // "community_set" either, so a missing flag differs from a false one.
  if (answer.is_object()) {
    if (auto it = answer.find("community"); it != answer.end()) {
      // Worked out before the erase, which invalidates the iterator. Only a non-empty string
      // counts as set; null or a number gives false.
      bool set = it->is_string() && !it->get<std::string>().empty();
      answer.erase(it);
      answer["community_set"] = set;
    }
  }
  return answer;
}

// Answers 502 because the failure lies on the edge's side of the call and not in the central.
// Callers pass an empty prefix where the client's message is to stand alone.
http::Response remote_bad_gateway(std::string_view prefix, const base::Error& e) {
  return http::error(http::Status::bad_gateway, std::string(prefix) + e.message());
}

}  // namespace

// Even the reads go to the slow pool here, unlike the local edge routes, because their handlers
// wait on a request to the edge and would tie up the ordinary workers.
void EdgeRemoteRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  using Handler = std::function<http::Response(http::Request&)>;
  // The options default to none, so a route keeps the ordinary answer deadline unless it names its
  // own, as the update route does. The push route is registered apart from this helper because it
  // also needs the write guard.
  auto add = [&](Verb verb, std::string_view path, Handler h, http::RouteOptions options = {}) {
    routes.add(Access::api, verb, path, http::on_pool(area_.slow_pool, std::move(h)), options);
  };
  add(Verb::get, "/edges/:id/remote/status", [this](http::Request& r) { return handle_status(r); });
  add(Verb::get, "/edges/:id/remote/peers", [this](http::Request& r) { return handle_peers(r); });
  add(Verb::get, "/edges/:id/remote/config", [this](http::Request& r) { return handle_get_config(r); });
  // The edge's text holds its secrets and settings: the same right as a router change.
  routes.add_guarded(Access::api, Verb::post, "/edges/:id/remote/config", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys, kConfigWriteRefused),
                     http::on_pool(area_.slow_pool, [this](http::Request& r) { return handle_push_config(r); }),
                     {.answer_deadline = kRemotePushAnswerDeadline});
  add(Verb::post, "/edges/:id/remote/restart", [this](http::Request& r) { return handle_restart(r); });
  add(Verb::post, "/edges/:id/remote/relink-central", [this](http::Request& r) { return handle_relink_central(r); });
  add(Verb::post, "/edges/:id/remote/peers", [this](http::Request& r) { return handle_add_peer(r); });
  add(Verb::delete_, "/edges/:id/remote/peers/:ip", [this](http::Request& r) { return handle_peer_action(r, "remove"); });
  add(Verb::post, "/edges/:id/remote/peers/:ip/enable",
      [this](http::Request& r) { return handle_peer_action(r, "enable"); });
  add(Verb::post, "/edges/:id/remote/peers/:ip/disable",
      [this](http::Request& r) { return handle_peer_action(r, "disable"); });
  add(Verb::post, "/edges/:id/remote/update", [this](http::Request& r) { return handle_update(r); },
      {.answer_deadline = kRemoteUpdateAnswerDeadline});
  add(Verb::get, "/edges/:id/remote/backbone-health", [this](http::Request& r) { return handle_backbone_health(r); });
  add(Verb::post, "/edges/:id/remote/backbone-keygen", [this](http::Request& r) { return handle_backbone_keygen(r); });
  add(Verb::get, "/edges/:id/remote/backbone-config",
      [this](http::Request& r) { return handle_get_backbone_config(r); });
  add(Verb::post, "/edges/:id/remote/backbone-config", [this](http::Request& r) { return handle_backbone_config(r); });
}

// Builds a new client per call on the shared HTTP client and time-outs, so a changed API URL or
// secret applies from the next request on.
fleet::EdgeClient EdgeRemoteRoutes::make_client(std::string base_url, std::string secret) const {
  return fleet::EdgeClient(std::move(base_url), std::move(secret), d_.http, d_.timeouts);
}

// Gives either a client or a refusal, never both: 404 for an unknown edge and 400 for one without
// an API URL. Callers must test `client` first and return `refusal` as it stands when it is empty.
EdgeRemoteRoutes::Resolved EdgeRemoteRoutes::edge_client(http::Request& req) const {
  auto e = d_.bgp.get_edge(req.context(), req.param("id"));
  if (!e) return {std::nullopt, http::error(http::Status::not_found, "edge not found: " + e.error().message())};
  if (e->api_url.empty())
    return {std::nullopt, http::error(http::Status::bad_request, "edge has no API URL configured")};
  return {make_client(e->api_url, e->api_secret), {}};
}

// The edge's reply is decoded into the client's status type and encoded again, so the console gets
// that type's fields and not the raw reply.
http::Response EdgeRemoteRoutes::handle_status(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto status = edge.client->status(req.context());
  if (!status) return remote_bad_gateway("edge unreachable: ", status.error());
  return http::json(base::Json(*status));
}

http::Response EdgeRemoteRoutes::handle_peers(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto peers = edge.client->list_peers(req.context());
  if (!peers) return remote_bad_gateway("edge unreachable: ", peers.error());
  // Re-encoded as Neighbor answers: no password, no keys of the edge's own.
  base::Json list = base::Json::array();
  for (const auto& n : *peers) list.push_back(base::Json(n));
  return http::json(list);
}

http::Response EdgeRemoteRoutes::handle_get_config(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto config = edge.client->get_config(req.context());
  if (!config) return remote_bad_gateway("edge unreachable: ", config.error());
  // The edge's file holds its secrets (the central's own among them): the
  // console sees placeholders, as on the system page, and a push restores them.
  auto shown = sysadmin::mask_config_secrets(config->config);
  // A text that cannot be masked is withheld whole and answered as a bad gateway, since passing it
  // on would show the secrets in it.
  if (!shown) return http::error(http::Status::bad_gateway, shown.error().wrap("edge config"));
  config->config = std::move(*shown);
  return http::json(base::Json(*config));
}

// The text checks run on the body as sent and before the edge is looked up, so a bad text answers
// 400 without any traffic to the edge. Secrets are restored after that, and the push comes last.
http::Response EdgeRemoteRoutes::handle_push_config(http::Request& req) {
  RemotePushBody body;
  if (auto bound = bind_secret_body(req, body); !bound) return http::bad_request(bound.error());
  if (auto yaml = remote_check_yaml(body.config); !yaml) return http::bad_request(yaml.error());
  if (auto r = config::check_secret_anchors(body.config); !r) return http::bad_request(r.error());
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  // A text shown masked comes back with placeholders: they take the values
  // of the edge's current file, so a push never writes "********" as a secret.
  if (body.config.find(sysadmin::kSecretPlaceholder) != std::string::npos) {
    // The current file is fetched only when the text holds a placeholder, so a push without one
    // costs a single exchange. If the file cannot be read or the secrets cannot be restored,
    // nothing is pushed and the edge keeps its file.
    auto current = edge.client->get_config(req.context());
    if (!current) return remote_bad_gateway("edge unreachable: ", current.error());
    auto restored = sysadmin::restore_config_secrets(body.config, current->config);
    if (!restored) return http::bad_request(restored.error());
    body.config = std::move(*restored);
  }
  // Push and restart go out as one client operation, so this handler has no state of its own
  // between them to report; a failure of either comes back as one 502.
  if (body.restart) {
    if (auto r = edge.client->push_config_and_restart(req.context(), body.config); !r)
      return remote_bad_gateway("", r.error());
    return http::json(base::Json{{"status", "config_pushed_and_restarting"}});
  }
  if (auto r = edge.client->push_config(req.context(), body.config); !r) return remote_bad_gateway("", r.error());
  return http::json(base::Json{{"status", "config_pushed"}});
}

http::Response EdgeRemoteRoutes::handle_restart(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  // The edge answers before it exits: a failed request means it runs on.
  if (auto r = edge.client->restart(req.context()); !r) return remote_bad_gateway("restart failed: ", r.error());
  return http::json(base::Json{{"status", "restart_sent"}});
}

http::Response EdgeRemoteRoutes::handle_relink_central(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  // Sent without a body; the edge's JSON answer goes back to the caller unchanged.
  auto answer = edge.client->post_json(req.context(), "/api/relink-central", nullptr);
  if (!answer) return remote_bad_gateway("relink failed: ", answer.error());
  return http::json(*answer);
}

// An address can be refused twice: first by the central, before the edge is looked up, then by the
// edge itself. In both places an address already held answers 409, so the console can tell it from
// an invalid one (400) and from an unreachable edge (502).
http::Response EdgeRemoteRoutes::handle_add_peer(http::Request& req) {
  edge::CustomerPeer peer;
  if (auto bound = req.bind_json(peer); !bound) return http::bad_request(bound.error());
  // The edge checks its own local routers; the central and its edges are known here.
  if (auto refused = bgp::refuse_central_peer_address(d_.bgp, req.context(), peer.neighbor_ip,
                                                      "the central route reflector"))
    return http::error(refused->held ? http::Status::conflict : http::Status::bad_request, refused->message);
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  if (auto r = edge.client->add_peer(req.context(), peer); !r) {
    // The edge's refusal of an address its own routers hold is the operator's to see as such.
    if (auto held = remote_edge_conflict(r.error())) return http::error(http::Status::conflict, *held);
    return remote_bad_gateway("", r.error());
  }
  return http::json(http::Status::created, base::Json{{"status", "peer_added"}});
}

// Shared by three routes, which pass their action as a fixed text. The address is checked before
// it reaches the client, and the status word is chosen in the same branch as the call so that the
// two cannot drift apart.
http::Response EdgeRemoteRoutes::handle_peer_action(http::Request& req, std::string_view action) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  const std::string ip(req.param("ip"));
  // Anything but an address could reach another edge route.
  if (auto ok = edge::api::check_neighbor_address(ip); !ok) return http::bad_request(ok.error());
  base::Result<void> r;
  const char* done = nullptr;
  if (action == "enable") {
    r = edge.client->enable_peer(req.context(), ip);
    done = "peer_enabled";
  } else if (action == "disable") {
    r = edge.client->disable_peer(req.context(), ip);
    done = "peer_disabled";
  } else {
    // Everything other than "enable" and "disable" lands here, so a new action needs its own
    // branch above, or it would remove the peer.
    r = edge.client->remove_peer(req.context(), ip);
    done = "peer_removed";
  }
  if (!r) return remote_bad_gateway("", r.error());
  return http::json(base::Json{{"status", done}});
}

// Sends the edge a download URL and the digest of the executable; the edge then fetches the file
// itself from the public download route. It looks the edge up directly, without edge_client, and
// so has its own shorter error texts.
http::Response EdgeRemoteRoutes::handle_update(http::Request& req) {
  auto e = d_.bgp.get_edge(req.context(), req.param("id"));
  if (!e) return http::error(http::Status::not_found, "edge not found");
  if (e->api_url.empty()) return http::error(http::Status::bad_request, "edge has no API URL");
  // The request's Host is the client's word: the edge is sent where this
  // daemon listens, never where a request says it does.
  auto digest = d_.digests.sha256_hex(d_.binary_file);
  if (!digest) return http::error(http::Status::internal_server_error, "cannot read binary");
  // The listener query may be unset, and calling it then would fail, so that case counts as no
  // running listener and ends in the 500 below.
  const auto url = remote_download_url(d_.listening_on ? d_.listening_on() : std::nullopt, d_.bgp.router_id());
  if (!url) return http::error(http::Status::internal_server_error, url.error());
  auto client = make_client(e->api_url, e->api_secret);
  // The digest travels with the URL, so the edge can compare it with what it downloads.
  // "update_sent" tells only that this call succeeded, not that the edge already runs the new
  // executable.
  if (auto r = client.self_update(req.context(), *url, *digest); !r) return remote_bad_gateway("", r.error());
  return http::json(base::Json{{"status", "update_sent"}});
}

http::Response EdgeRemoteRoutes::handle_backbone_health(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto answer = edge.client->get(req.context(), "/api/backbone-health");
  if (!answer) return remote_bad_gateway("", answer.error());
  return http::json(*answer);
}

// Works like the relink: a POST without a body, with the edge's answer handed on as it is.
http::Response EdgeRemoteRoutes::handle_backbone_keygen(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto answer = edge.client->post_json(req.context(), "/api/backbone-keygen", nullptr);
  if (!answer) return remote_bad_gateway("", answer.error());
  return http::json(*answer);
}

http::Response EdgeRemoteRoutes::handle_get_backbone_config(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  auto answer = edge.client->get(req.context(), "/api/backbone-config");
  if (!answer) return remote_bad_gateway("", answer.error());
  // The community is taken out here, on the central, so it does not reach the console even though
  // the edge's answer may hold it.
  return http::json(remote_without_community(std::move(*answer)));
}

// Here the edge is resolved before the body is read, so an unknown id answers 404 even when the
// body is malformed, the reverse of the configuration push.
http::Response EdgeRemoteRoutes::handle_backbone_config(http::Request& req) {
  auto edge = edge_client(req);
  if (!edge.client) return edge.refusal;
  RemoteBackboneBody body;
  if (auto bound = req.bind_json(body); !bound) return http::bad_request(bound.error());
  // Built from the decoded fields and not from the raw body, so only these three keys reach the
  // edge.
  base::Json out{{"host", body.host}, {"port", body.port}, {"community", body.community}};
  auto answer = edge.client->post_json(req.context(), "/api/backbone-config", &out, body.community);
  if (!answer) return remote_bad_gateway("", answer.error());
  // The reply to a write may repeat the community just sent, so it goes through the same filter as
  // the read.
  return http::json(remote_without_community(std::move(*answer)));
}

}  // namespace cvbgp::api
