#include "bgp/static_route_manager.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "bgp/server.hpp"
#include "bgp/static_route_manager_paths.hpp"

namespace cvbgp::bgp {

namespace {

// The target edges in list order; unknown ids are skipped.
std::vector<Edge> resolve_edges(const Server& server, const base::Context& ctx, const std::vector<std::string>& ids) {
  std::vector<Edge> edges;
  for (const auto& id : ids)
    if (auto e = server.get_edge(ctx, id)) edges.push_back(std::move(*e));
  return edges;
}

}  // namespace

StaticRouteManager::StaticRouteManager(std::shared_ptr<Server> server) : server_(std::move(server)) {}

base::Result<void> StaticRouteManager::inject_locked(const base::Context& ctx, const StaticRoute& route) const {
  auto edges = resolve_edges(*server_, ctx, route.edge_ids);
  if (edges.empty()) {
    log::warn("No edges assigned to route, skipping injection", {{"prefix", route.prefix}});
    return {};
  }
  auto nlri = static_route_nlri(route);
  if (!nlri) return base::fail(nlri.error());
  const auto& bgp = server_->get_server();
  for (const auto& edge : edges) {
    auto attrs = build_path_attrs(route, edge, nlri->family, server_->local_asn());
    if (!attrs) {
      log::error("Failed to build path attrs", {{"error", attrs.error()}, {"prefix", route.prefix}, {"edge", edge.short_name}});
      continue;
    }
    speaker::OriginatedPath path{.family = nlri->family, .nlri = nlri->prefix, .attributes = std::move(*attrs)};
    if (auto r = bgp->add_path(ctx, path); !r) {
      log::error("Failed to inject route", {{"error", r.error()}, {"prefix", route.prefix}, {"edge", edge.short_name}});
      continue;
    }
    log::info("Static route injected", {{"prefix", route.prefix}, {"next_hop", edge.peer_ip}, {"edge", edge.short_name}});
  }
  return {};
}

void StaticRouteManager::withdraw_locked(const base::Context& ctx, const StaticRoute& route) const {
  auto nlri = static_route_nlri(route);
  if (!nlri) return;
  const auto& bgp = server_->get_server();
  for (const auto& edge : resolve_edges(*server_, ctx, route.edge_ids)) {
    auto attrs = build_path_attrs(route, edge, nlri->family, server_->local_asn());
    if (!attrs) continue;  // never injected: no path to take out
    speaker::OriginatedPath path{.family = nlri->family, .nlri = nlri->prefix, .attributes = std::move(*attrs)};
    (void)bgp->delete_path(ctx, path);
    log::info("Static route withdrawn", {{"prefix", route.prefix}, {"edge", edge.short_name}});
  }
}

base::Result<void> StaticRouteManager::add_route(const base::Context& ctx, StaticRoute route) {
  std::unique_lock lock(mu_);
  if (auto it = routes_.find(route.id); it != routes_.end())
    withdraw_locked(ctx, it->second);
  else
    order_.push_back(route.id);
  auto& stored = routes_.insert_or_assign(route.id, std::move(route)).first->second;
  if (!stored.is_active) return {};
  return inject_locked(ctx, stored);
}

std::vector<StaticRoute> StaticRouteManager::list_routes() const {
  std::shared_lock lock(mu_);
  std::vector<StaticRoute> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(routes_.find(id)->second);
  return out;
}

base::Result<void> StaticRouteManager::remove_route(const base::Context& ctx, std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = routes_.find(id);
  if (it == routes_.end()) return base::fail("route {} not found", id);
  withdraw_locked(ctx, it->second);
  routes_.erase(it);
  std::erase(order_, id);
  return {};
}

std::optional<StaticRoute> StaticRouteManager::get_route(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = routes_.find(id);
  if (it == routes_.end()) return std::nullopt;
  return it->second;
}

base::Result<void> StaticRouteManager::toggle_route(const base::Context& ctx, std::string_view id, bool active) {
  std::unique_lock lock(mu_);
  auto it = routes_.find(id);
  if (it == routes_.end()) return base::fail("route {} not found", id);
  auto& route = it->second;
  if (route.is_active == active) return {};
  if (active) {
    route.is_active = true;
    return inject_locked(ctx, route);
  }
  withdraw_locked(ctx, route);
  route.is_active = false;
  return {};
}

void StaticRouteManager::re_inject_all(const base::Context& ctx) {
  std::shared_lock lock(mu_);
  for (const auto& [id, route] : routes_)
    if (route.is_active) (void)inject_locked(ctx, route);
}

}  // namespace cvbgp::bgp
