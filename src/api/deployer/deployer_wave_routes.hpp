// The field deployer's wave workflow below "/api/deployer/waves": creating a
// wave in "turning_up", the plan of its ends, the stage reports and the
// check that moves a healthy wave to live. The key's name is the actor of
// every event.
//
// A successful "verified" or "live" report and the check probe the wave over
// SSH inside the request: they run on the router pool and answer within
// kRouterAnswerDeadline. Creation saves and rebuilds on the slow pool.
#pragma once

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/waves/wave_health_check.hpp"
#include "api/waves/wave_service.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

class DeployerWaveRoutes {
 public:
  struct Deps {
    WaveService& waves;
    WaveHealthChecker& checker;
    const routers::RouterStore& routers;
    bgp::Server& bgp;  // the AS number and wave local preference of the plans
  };

  DeployerWaveRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(deps) {}
  DeployerWaveRoutes(const DeployerWaveRoutes&) = delete;
  DeployerWaveRoutes& operator=(const DeployerWaveRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_create_wave(http::Request& req);
  http::Response handle_wave_plan(http::Request& req);
  http::Response handle_wave_report(http::Request& req);
  http::Response handle_wave_check(http::Request& req);

  base::Json plan(const WaveRecord& record) const;
  // {"wave_status", "health"} as stored now.
  http::Response status_answer(const std::string& code) const;

  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
