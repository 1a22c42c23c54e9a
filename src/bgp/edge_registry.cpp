// The edge registry: edges by id, each enabled one with a peer address an
// iBGP neighbour of the speaker.
#include <algorithm>

#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

base::Result<void> Server::add_edge(const base::Context& ctx, Edge edge) {
  std::string stale;  // a neighbour left behind by a changed peer address
  bool renamed = false;  // rules name edges by their short name
  {
    std::unique_lock lock(mu_);
    if (auto it = edges_.find(edge.id); it != edges_.end()) {
      renamed = it->second.short_name != edge.short_name;
      const std::string& old = it->second.bgp_peer_address();
      if (!old.empty() && old != edge.bgp_peer_address() && peers_.contains(old)) {
        bool shared = std::ranges::any_of(edges_, [&](const auto& e) {
          return e.first != edge.id && e.second.bgp_peer_address() == old;
        });
        if (!shared) stale = old;
      }
    }
    std::string key = edge.id;
    edges_.insert_or_assign(std::move(key), edge);
  }
  rebuild_resolver();
  if (renamed) notify_neighbors_changed();

  base::Result<void> result;
  const std::string& address = edge.bgp_peer_address();
  if (!address.empty() && edge.is_enabled) result = add_ibgp_neighbor(ctx, address, edge.name, edge.description);
  if (!stale.empty()) {
    auto removed = remove_neighbor(ctx, stale);
    if (!removed && result) result = removed;
  }
  return result;
}

base::Result<void> Server::remove_edge(const base::Context& ctx, std::string_view id) {
  std::optional<Edge> removed;
  {
    std::unique_lock lock(mu_);
    if (auto it = edges_.find(id); it != edges_.end()) {
      removed = std::move(it->second);
      edges_.erase(it);
    }
  }
  rebuild_resolver();
  if (!removed || removed->bgp_peer_address().empty()) return {};
  return remove_neighbor(ctx, removed->bgp_peer_address());
}

void Server::forget_edge(std::string_view id) {
  {
    std::unique_lock lock(mu_);
    if (auto it = edges_.find(id); it != edges_.end()) edges_.erase(it);
  }
  rebuild_resolver();
}

bool Server::set_edge_backbone_ip(std::string_view id, const std::string& ip) {
  std::unique_lock lock(mu_);
  auto it = edges_.find(id);
  if (it == edges_.end() || it->second.backbone_ip == ip) return false;
  it->second.backbone_ip = ip;
  return true;
}

base::Result<Edge> Server::get_edge(const base::Context&, std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = edges_.find(id);
  if (it == edges_.end()) return base::fail("edge {} not found", id);
  return it->second;
}

base::Result<std::vector<Edge>> Server::list_edges(const base::Context&) {
  std::vector<Edge> out;
  {
    std::unique_lock lock(mu_);
    out.reserve(edges_.size());
    for (auto& [id, edge] : edges_) {
      if (auto it = peers_.find(edge.bgp_peer_address()); it != peers_.end()) {
        edge.status = it->second.status;
        edge.prefixes_received = it->second.prefixes_received;
        edge.uptime_seconds = it->second.uptime_seconds;
      }
      out.push_back(edge);
    }
  }
  // Byte order of the short name; the map already ordered equal names by id.
  std::ranges::stable_sort(out, {}, &Edge::short_name);
  return out;
}

void Server::rebuild_resolver() {
  std::vector<Edge> edges;
  {
    std::shared_lock lock(mu_);
    edges.reserve(edges_.size());
    for (const auto& [id, edge] : edges_) edges.push_back(edge);
  }
  resolver_.replace(std::move(edges));
}

}  // namespace cvbgp::bgp
