/*
 * Answers the HTTP routes of the backbone health checker: its results, its SNMP target and the
 * generation of an SSH key. The shared state is the edge's current checker, which the health and
 * config handlers fetch anew on each request; null means none is configured. A posted
 * configuration does not alter that checker: it builds a new one, fills it and hands it to the
 * edge.
 */
#include "edge/api/backbone_routes.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "edge/backbone_checker.hpp"
#include "edge/ssh_key.hpp"
#include "http/blocking.hpp"

namespace cvbgp::edge::api {
namespace {

struct BackboneConfigRequest {
  std::string host;
  std::int64_t port = 0;
  std::string community;
};

// Reads the body, then checks the host, then defaults and checks the port. An empty community is
// left for the handler, which alone can reach the current one.
base::Result<void> decode_json(const base::Json& j, BackboneConfigRequest& r) {
  // An empty community is allowed (it keeps the current one); a missing one is not.
  const bool empty_community = j.is_object() && j.contains("community") && j["community"] == "";
  base::ObjectReader reader(j);
  reader.required("host", r.host).field("port", r.port);
  if (empty_community) {
    // Only a literal "" takes this branch; a null, a number or a missing key goes to required().
    reader.field("community", r.community);
  } else {
    reader.required("community", r.community);
  }
  auto read = reader.finish();
  if (!read) return read;
  if (auto ok = check_snmp_host(r.host); !ok) return base::fail(ok.error().wrap("host"));
  // Zero stands for the standard SNMP port. The default must come before the range check, which
  // would refuse 0; -1 and 65536 still fail.
  if (r.port == 0) r.port = 161;
  if (r.port < 1 || r.port > 65535) return base::fail("port: {} is not a UDP port (1-65535)", r.port);
  return {};
}

std::string backbone_routes_key_dir() {
  const char* env = std::getenv("CV_BGP_KEY_DIR");
  // A variable that is set but empty counts as unset. The value is read once, when the routes are
  // constructed.
  return env && *env ? env : "/opt/cv-bgp/keys";
}

}  // namespace

BackboneRoutes::BackboneRoutes(Server& edge, base::WorkerPool& pool)
    : edge_(edge), pool_(pool), key_dir_(backbone_routes_key_dir()) {}

// Key generation alone is sent to the pool. The handlers capture `this`, so this object must
// outlive the routes registered here.
void BackboneRoutes::add_to(http::Group& api) {
  api.get("/backbone-health", [this](http::Request& r) { return handle_backbone_health(r); });
  api.post("/backbone-keygen", http::on_pool(pool_, [this](http::Request& r) { return handle_backbone_keygen(r); }));
  api.post("/backbone-config", [this](http::Request& r) { return handle_backbone_config(r); });
  api.get("/backbone-config", [this](http::Request& r) { return handle_get_backbone_config(r); });
}

http::Response BackboneRoutes::handle_backbone_health(http::Request&) {
  auto checker = edge_.backbone_checker();
  // Having no checker is an ordinary answer with "configured" false, not an HTTP error.
  if (!checker)
    return http::json(base::Json{
        {"configured", false},
        {"message", "Backbone health checker not configured. Set mx204_snmp (or mx204_ssh) in edge config."}});
  base::Json targets = base::Json::array();
  for (const auto& s : checker->health()) targets.push_back(s);
  return http::json(base::Json{{"configured", true}, {"targets", std::move(targets)}});
}

http::Response BackboneRoutes::handle_backbone_keygen(http::Request&) {
  const auto& short_name = edge_.config().edge.short_name;
  auto pair = generate_ssh_key(key_dir_, short_name);
  if (!pair) return http::error(http::Status::internal_server_error, pair.error());
  log::info("SSH key generated for backbone monitoring", {{"edge", short_name}, {"key", pair->private_key_path}});
  // Whatever the pair's JSON conversion writes goes to the client, so a field added there shows up
  // in this answer too.
  base::Json answer = *pair;
  answer["status"] = "generated";
  return http::json(answer);
}

http::Response BackboneRoutes::handle_backbone_config(http::Request& req) {
  BackboneConfigRequest body;
  if (auto bound = req.bind_json(body); !bound) return http::bad_request(bound.error());
  // The console never sees the community, so an empty one keeps the current.
  if (body.community.empty()) {
    // With no checker there is no community to carry over, so the first configuration must bring
    // its own.
    auto current = edge_.backbone_checker();
    if (!current) return http::error(http::Status::bad_request, "community: required for a new SNMP target");
    body.community = current->snmp().community;
  }
  // The narrowing to int loses nothing, because decode_json has limited the port to 1-65535.
  auto checker = std::make_shared<BackboneChecker>(
      SNMPConfig{.host = body.host, .port = static_cast<int>(body.port), .community = body.community});
  // The targets are set before the edge gets the checker, so it is handed over complete. Without a
  // fabric configuration, or with an empty next-hop map, no targets are set here.
  if (auto fabric = edge_.fabric_config(); fabric && !fabric->next_hop_map.empty()) {
    std::vector<BackboneTarget> targets;
    for (const auto& e : fabric->next_hop_map)
      targets.push_back({.edge_name = e.edge_name, .backbone_ip = e.backbone_ip, .community = e.community});
    checker->set_targets(std::move(targets));
  }
  edge_.run_backbone_checker(checker);
  log::info("Backbone SNMP config applied", {{"host", body.host}, {"port", body.port}});
  return http::json(base::Json{{"status", "configured"}, {"host", body.host}, {"port", body.port}});
}

http::Response BackboneRoutes::handle_get_backbone_config(http::Request&) {
  auto checker = edge_.backbone_checker();
  if (!checker) return http::json(base::Json{{"configured", false}});
  auto snmp = checker->snmp();
  // The fields are picked one by one because `snmp` also holds the community, which a conversion
  // of the whole struct could let out.
  return http::json(base::Json{{"configured", true}, {"host", snmp.host}, {"port", snmp.port}});
}

}  // namespace cvbgp::edge::api
