// The static routes of the central instance: routes it originates itself,
// one path per target edge with that edge's peer_ip as next hop.
//
// Locks: the manager's lock, then (for the edge lookup only) the BGP
// server's read lock, never the reverse. The speaker is called without the
// server's lock. Getters and listings hand out copies.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/static_route.hpp"

namespace cvbgp::bgp {

class Server;

class StaticRouteManager {
 public:
  explicit StaticRouteManager(std::shared_ptr<Server> server);

  // Stores the route (withdrawing a stored one of the same id first) and
  // injects it when active. The route stays stored when injection fails.
  base::Result<void> add_route(const base::Context& ctx, StaticRoute route);
  // In the order the routes were first added, so a save keeps the order
  // the state file had.
  std::vector<StaticRoute> list_routes() const;
  // "route %s not found" for an unknown id.
  base::Result<void> remove_route(const base::Context& ctx, std::string_view id);
  std::optional<StaticRoute> get_route(std::string_view id) const;
  base::Result<void> toggle_route(const base::Context& ctx, std::string_view id, bool active);
  void re_inject_all(const base::Context& ctx);

 private:
  base::Result<void> inject_locked(const base::Context& ctx, const StaticRoute& route) const;
  void withdraw_locked(const base::Context& ctx, const StaticRoute& route) const;

  std::shared_ptr<Server> server_;
  mutable std::shared_mutex mu_;
  std::map<std::string, StaticRoute, std::less<>> routes_;
  std::vector<std::string> order_;  // ids of routes_, first added first
};

}  // namespace cvbgp::bgp
