// GET /health: public, answered on the listener's thread, so that it stays
// quick while the pools are busy.
#pragma once

#include <string>
#include <utility>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api::health {

class HealthRoutes {
 public:
  struct Deps {
    std::string version;  // the build's version, as "-version" prints it
  };
  // The answer needs nothing of the context.
  HealthRoutes(const AreaContext&, Deps deps) : deps_(std::move(deps)) {}
  HealthRoutes(const HealthRoutes&) = delete;
  HealthRoutes& operator=(const HealthRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_health(http::Request& req);

  Deps deps_;
};

}  // namespace cvbgp::api::health
