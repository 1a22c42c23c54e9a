// Bringing what a router already has under central management as a shared
// list: the import of one of its prefix lists, the view of its firewall
// terms, and the conversion of one term's inline addresses into a new list
// that the term then references, in one guarded commit.
//
// All three work on one router over SSH on the router pool and answer within
// kRouterAnswerDeadline.
#pragma once

#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/routers/router_routes.hpp"
#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_list_store.hpp"
#include "api/shared_objects/shared_sync_schedule.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class SharedListAdoptRoutes {
 public:
  struct Deps {
    SharedListStore& store;
    SharedListRoutes& lists;    // the answers' form of a list
    RouterRoutes& routers;      // sessions, the per-router queues, guarded changes
    SharedSyncSchedule& schedule;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  SharedListAdoptRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  SharedListAdoptRoutes(const SharedListAdoptRoutes&) = delete;
  SharedListAdoptRoutes& operator=(const SharedListAdoptRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  // Blocking; each answers as its route does.
  http::Response import_list(const http::Request& req);
  http::Response firewall_terms(std::string_view router_id);
  http::Response convert_term(const http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps d_;
};

}  // namespace cvbgp::api
