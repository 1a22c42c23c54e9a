// The field deployer's API below "/api/deployer", behind the deployer key
// guard: who the key is and its logout, the router inventory and the site's
// report into it, router keys and onboarding, and the configuration archive.
// The key's name is the actor of everything a key does.
//
// Everything that reaches a router, a router's key or its configurations is
// behind the router-write guard as well. Key generation and onboarding run on
// the router pool in the router's queue and answer within
// kRouterAnswerDeadline, as the router routes do.
#pragma once

#include <functional>
#include <string>

#include "api/area.hpp"
#include "api/auth/deployer_key_store.hpp"
#include "api/route_table.hpp"
#include "api/routers/router_routes.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "junos/config_store.hpp"
#include "routers/router_access.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

// The largest configuration text a deployer may store, in bytes.
inline constexpr std::size_t kDeployerConfigLimit = 2u << 20;

class DeployerRoutes {
 public:
  struct Deps {
    DeployerKeyStore& keys;
    routers::RouterStore& store;
    routers::RouterAccess& access;
    RouterRoutes& routers;  // the router queue and the router-write guard's list
    junos::ConfigStore& configs;
    std::function<std::uint32_t()> local_asn;
    std::string version;  // the build's version text
  };

  DeployerRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  DeployerRoutes(const DeployerRoutes&) = delete;
  DeployerRoutes& operator=(const DeployerRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_session(http::Request& req);
  http::Response handle_logout(http::Request& req);
  http::Response handle_routers(http::Request& req);
  http::Response handle_routers_sync(http::Request& req);
  http::Response handle_router_keygen(http::Request& req);
  http::Response handle_router_onboard(http::Request& req);
  http::Response handle_config_versions(http::Request& req);
  http::Response handle_config_get(http::Request& req);
  http::Response handle_config_push(http::Request& req);

  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
