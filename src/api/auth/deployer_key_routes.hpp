// Deployer keys under "/api/deployer-keys": minting (behind the router-write
// guard, since a deployer key reaches router keys and configurations),
// listing and revoking. The plain key leaves only in the mint answer.
#pragma once

#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/auth/deployer_key_store.hpp"
#include "api/route_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api::auth {

inline constexpr std::string_view kDeployerMintRefused =
    "deployer keys need a signed-in administrator or an admin key listed in admin.router_write_keys";

class DeployerKeyRoutes {
 public:
  struct Deps {
    DeployerKeyStore& keys;
    const std::vector<std::string>& write_keys;  // `admin.router_write_keys`, read per request
  };
  DeployerKeyRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(deps) {}
  DeployerKeyRoutes(const DeployerKeyRoutes&) = delete;
  DeployerKeyRoutes& operator=(const DeployerKeyRoutes&) = delete;

  void add_to(RouteTable& routes);

  http::Response handle_create(http::Request& req);
  http::Response handle_list(http::Request& req);
  http::Response handle_revoke_all(http::Request& req);
  http::Response handle_revoke(http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api::auth
