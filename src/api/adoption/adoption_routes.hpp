// Edge adoption: the token routes behind the API guard, and the public
// routes an adopting host calls with its token (the install script, the
// executable and the confirmation that registers the edge).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/adoption/adoption_store.hpp"
#include "api/route_table.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class AdoptionRoutes {
 public:
  struct Deps {
    AdoptionStore& store;
    base::WorkerPool& pool;       // reads
    base::WorkerPool& slow_pool;  // saves
    std::function<void()> save;   // blocking
    std::function<std::string(const std::string&)> new_edge_id;  // from the short name as written
  };
  explicit AdoptionRoutes(Deps deps) : deps_(std::move(deps)) {}
  AdoptionRoutes(const AdoptionRoutes&) = delete;
  AdoptionRoutes& operator=(const AdoptionRoutes&) = delete;

  // Registers the routes; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_create_adoption(http::Request& req);
  http::Response handle_list_adoptions(http::Request& req);

  Deps deps_;
};

// "http" or "https", "://" and the request's Host value.
std::string adoption_base_url(const http::Request& req);

}  // namespace cvbgp::api
