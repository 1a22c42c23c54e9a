#include "fleet/edge_registry.hpp"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "bgp/server.hpp"
#include "fleet/edge_json.hpp"
#include "policy/community_store.hpp"

namespace cvbgp::fleet {

std::string EdgeRegistry::new_edge_id(const std::string& short_name) {
  if (deps_.new_edge_id) return deps_.new_edge_id(short_name);
  // Two edges made in the same second must not share an id: the second
  // would replace the first. Same format, a suffix on collision.
  std::lock_guard lock(id_mu_);
  const auto base_id = fmt::format("edge-{}-{}", short_name, base::unix_seconds(base::now()));
  std::set<std::string> taken;
  if (auto edges = deps_.bgp.list_edges(base::Context::background()))
    for (const auto& e : *edges) taken.insert(e.id);
  taken.insert(recent_ids_.begin(), recent_ids_.end());
  auto id = base_id;
  for (int n = 2; taken.contains(id); ++n) id = fmt::format("{}-{}", base_id, n);
  recent_ids_.push_back(id);
  if (recent_ids_.size() > 64) recent_ids_.erase(recent_ids_.begin());
  return id;
}

bgp::Edge EdgeRegistry::new_record(std::string id, const std::string& name, const std::string& short_name,
                                   const std::string& location) const {
  bgp::Edge e;
  e.id = std::move(id);
  e.name = name;
  e.short_name = short_name;
  e.location = location;
  e.asn = deps_.bgp.local_asn();
  e.is_enabled = e.is_rr_client = true;
  return e;
}

base::Result<void> EdgeRegistry::add(const base::Context& ctx, const bgp::Edge& e) {
  return deps_.bgp.add_edge(ctx, e);
}

void EdgeRegistry::add_location_community(const bgp::Edge& e) {
  if (!deps_.communities) return;
  policy::CommunityEntry location;
  location.id = "loc-" + base::to_lower(e.short_name);
  location.name = e.name;
  location.description = "Route originated at " + e.location;
  (void)deps_.communities->add_entry("location", location);
}

void EdgeRegistry::rebuild_fabrics() {
  deps_.bgp.rebuild_fabric_policies(base::Context::background(), deps_.fabrics.copy());
}

base::Result<bgp::Edge> EdgeRegistry::create(const base::Context& ctx, bgp::Edge draft) {
  auto e = new_record(new_edge_id(draft.short_name), draft.name, draft.short_name, draft.location);
  e.description = std::move(draft.description);
  e.peer_ip = std::move(draft.peer_ip);
  e.public_ipv4 = std::move(draft.public_ipv4);
  e.public_ipv6 = std::move(draft.public_ipv6);
  e.fabric_id = std::move(draft.fabric_id);
  e.backbone_ip = std::move(draft.backbone_ip);
  e.api_url = std::move(draft.api_url);
  e.api_secret = std::move(draft.api_secret);
  if (auto r = add(ctx, e); !r) {
    // A refused create leaves nothing behind: no listing, no stored edge
    // that fails on every restart. The neighbour never came to be.
    deps_.bgp.forget_edge(e.id);
    return base::fail(r.error());
  }
  add_location_community(e);
  deps_.broadcast("edge.created", shown_edge(e));
  deps_.save();
  rebuild_fabrics();
  return e;
}

bgp::Edge EdgeRegistry::register_deployed(const DeployedEdge& d, const std::function<void(const std::string&)>& link) {
  const auto ctx = base::Context::background();
  const auto short_lower = base::to_lower(d.short_name);
  std::optional<bgp::Edge> match;
  if (auto edges = deps_.bgp.list_edges(ctx)) {
    for (const auto& e : *edges) {
      if (base::to_lower(e.short_name) == short_lower) {
        match = e;  // a copy: the stored record changes only through add_edge
        break;
      }
    }
  }
  auto edge = match ? *match : new_record(new_edge_id(short_lower), d.name, d.short_name, d.location);
  edge.peer_ip = d.address;
  edge.public_ipv4 = d.address;
  edge.api_url = d.api_url;
  edge.api_secret = d.secret;

  if (auto added = add(ctx, edge); !added)
    log::error("Failed to register deployed edge", {{"error", added.error()}, {"edge", d.short_name}});
  if (link) link(edge.id);
  deps_.save();
  deps_.broadcast("edge.adopted", shown_edge(edge));
  rebuild_fabrics();
  log::info("Edge deployed over SSH and registered", {{"edge", d.short_name}, {"ip", d.address}});
  return edge;
}

bgp::Edge EdgeRegistry::adopt(const base::Context& ctx, const AdoptedEdge& a) {
  const auto ip = a.ip.to_string();
  auto edge = new_record(a.id, a.name, a.short_name, a.location);
  edge.peer_ip = ip;
  (a.ip.is_v6() ? edge.public_ipv6 : edge.public_ipv4) = ip;
  edge.api_url = fmt::format("http://{}:{}", a.ip.is_v6() ? "[" + ip + "]" : ip, a.api_port);
  edge.api_secret = a.secret;
  if (auto added = add(ctx, edge); !added)
    log::error("Failed to add adopted edge", {{"error", added.error()}, {"edge", a.short_name}});
  deps_.save();
  log::info("Edge adopted successfully", {{"edge", a.short_name}, {"ip", ip}});
  deps_.broadcast("edge.adopted", shown_edge(edge));
  rebuild_fabrics();
  return edge;
}

}  // namespace cvbgp::fleet
