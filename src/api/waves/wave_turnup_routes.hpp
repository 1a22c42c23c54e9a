// Bringing a wave into service from the registry: the Junos previews of its
// router and switch ends, the turn-up of one end's router or hand-off switch
// with commit confirmed (archived first, kept by the reachability probe
// unless the request turns it off), and the health check of one wave.
//
// Previews only generate; turn-ups and checks work over SSH on the router
// pool and answer within kRouterAnswerDeadline. Nothing here changes the
// registry's definitions or statuses, saves the state file or sends
// "wave.update".
#pragma once

#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/waves/wave_health_check.hpp"
#include "api/waves/wave_store.hpp"
#include "http/response.hpp"
#include "junos/config_store.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

class WaveTurnupRoutes {
 public:
  struct Deps {
    WaveStore& store;
    const routers::RouterAccess& access;
    routers::GuardedChanges& changes;
    junos::ConfigStore* configs = nullptr;  // the archive of what a turn-up replaces; null: none kept
    bgp::Server& bgp;
    WaveHealthChecker& checker;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  WaveTurnupRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(deps) {}

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_wave_junos(http::Request& req);
  http::Response handle_wave_switch_junos(http::Request& req);
  http::Response handle_wave_turnup(http::Request& req);
  http::Response handle_wave_switch_turnup(http::Request& req);
  http::Response handle_wave_check(http::Request& req);
  http::Response turn_up(http::Request& req, bool switch_end);

  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
