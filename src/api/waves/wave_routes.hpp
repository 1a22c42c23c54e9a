// The wave registry and wave address routes: list, create, change, status,
// delete, and the address pools. None of them touches a router; changes run
// on the slow pool (state save, fabric rebuild).
#pragma once

#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/waves/wave_service.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class WaveRoutes {
 public:
  struct Deps {
    WaveService& waves;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  WaveRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(deps) {}

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_list_waves(http::Request& req);
  http::Response handle_create_wave(http::Request& req);
  http::Response handle_update_wave(http::Request& req);
  http::Response handle_set_wave_status(http::Request& req);
  http::Response handle_delete_wave(http::Request& req);
  http::Response handle_wave_ipam(http::Request& req);
  http::Response handle_set_wave_ipam(http::Request& req);

  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
