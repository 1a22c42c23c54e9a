// The routers area: the inventory, key generation, onboarding and key
// installation routes, on the router services of routers/ (access, guarded
// changes, the per-router queues).
//
// Router work (SSH, key generation) runs on the router pool, so a silent
// router never holds the threads of the BGP API; router routes answer within
// kRouterAnswerDeadline rather than the listener's write time-out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "http/handler.hpp"
#include "http/response.hpp"
#include "junos/config_store.hpp"
#include "junos/health.hpp"
#include "junos/keys.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_bgp_store.hpp"
#include "routers/router_lanes.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

inline constexpr std::chrono::minutes kRouterAnswerDeadline{15};

// A router record as answers show it: the SNMP community is write-only, only
// "snmp_community_set" tells whether one is stored.
base::Json router_answer(const store::Router& r);

class RouterRoutes {
 public:
  struct Deps {
    routers::RouterStore& store;
    routers::RouterAccess& access;
    routers::GuardedChanges& changes;
    routers::RouterLanes& lanes;
    bgp::Server& bgp;
    routers::RouterBGPStore* intents = nullptr;  // a deleted router's intent goes with it
    junos::ConfigStore* configs = nullptr;  // the configuration archive
  };

  // Quick reads run on the context's pool, changes that save the state file
  // on its slow pool, SSH and key generation on its router pool.
  RouterRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}

  // Names of admin keys that may change routers; set before serving.
  void set_write_keys(std::vector<std::string> keys) { write_keys_ = std::move(keys); }
  const std::vector<std::string>& write_keys() const { return write_keys_; }

  void add_to(RouteTable& routes);

  // Commit confirmed under the router's change lock, and the probe that keeps it.
  routers::GuardedChanges& changes() { return d_.changes; }

  // A route of one router (its `:id`) on `pool`; on the router pool it first
  // waits its turn in that router's queue (503 when none comes within the
  // answer deadline).
  http::Handler on_router_pool(base::WorkerPool& pool, std::function<http::Response(http::Request&)> job);
  routers::RouterLanes& lanes() { return d_.lanes; }

  // What the router's BGP intent says of a prefix list's `advertise`; none
  // when the router has no intent or the intent no such list.
  using IntentAdvertise = std::function<std::optional<bool>(std::string_view router_id, std::string_view list)>;
  void set_intent_advertise(IntentAdvertise f) { intent_advertise_ = std::move(f); }
  // The request's flag, else the intent's list, else "CORV"/"CORV6".
  bool should_originate(std::string_view router_id, std::string_view list, std::optional<bool> flag) const;

  // Connects to the router, stores a host key learned on first contact, runs
  // `op` and closes, whatever happens. A router or key missing answers 400,
  // a failed connection 502; `op` answers the rest.
  http::Response with_router(std::string_view id,
                             const std::function<http::Response(junos::MX204&, const store::Router&)>& op) const;

 private:
  http::Response handle_list(http::Request& req);
  http::Response handle_get(http::Request& req);
  http::Response handle_create(http::Request& req);
  http::Response handle_update(http::Request& req);
  http::Response handle_delete(http::Request& req);
  http::Response handle_keygen(http::Request& req);
  http::Response handle_onboard(http::Request& req);
  http::Response handle_install_key(http::Request& req);
  std::string new_router_id();
  void add_change_routes(RouteTable& routes);
  void add_view_routes(RouteTable& routes);
  void add_prefix_entry_routes(RouteTable& routes);
  void add_prefix_origin_routes(RouteTable& routes);
  void add_bridge_domain_routes(RouteTable& routes);
  void add_backbone_routes(RouteTable& routes);

  const AreaContext& ctx_;
  Deps d_;
  std::vector<std::string> write_keys_;
  IntentAdvertise intent_advertise_;
};

}  // namespace cvbgp::api
