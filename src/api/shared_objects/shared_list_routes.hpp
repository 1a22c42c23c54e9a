// The shared prefix lists area: list, get, create-or-replace and delete, and
// the sync that brings each target router's copy in line with the list.
//
// Reads run on the pool, PUT on the slow pool; sync and DELETE visit the
// targets one by one over SSH on the router pool and answer within
// kFleetAnswerDeadline. Past it only the answer is lost: the statuses are
// stored per router as each one is done.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/shared_objects/shared_list_store.hpp"
#include "api/shared_objects/shared_sync_schedule.hpp"
#include "base/json.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

// A target takes about 70 s when silent after its commit, up to 5 minutes
// when a read stalls: an hour covers about 50 such routers.
inline constexpr std::chrono::minutes kFleetAnswerDeadline{60};

class SharedListRoutes {
 public:
  struct Deps {
    SharedListStore& store;
    routers::RouterStore& routers;  // read only
    routers::RouterAccess& access;
    routers::GuardedChanges& changes;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  SharedListRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  SharedListRoutes(const SharedListRoutes&) = delete;
  SharedListRoutes& operator=(const SharedListRoutes&) = delete;

  // Where edits ask for a background push; none queued until set. Set
  // before serving; `schedule` outlives the routes.
  void set_schedule(SharedSyncSchedule& schedule) { schedule_ = &schedule; }

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  // The routers a list acts on, in the inventory's order: its `router_ids`
  // that name a router, else every onboarded router.
  std::vector<routers::RouterRecord> targets(const SharedList& list) const;
  // The answers' form of a list: its targets with their statuses, not the table.
  base::Json view(const SharedList& list) const;

  // Compares one router's copy of `list` with it and, unless `dry_run`,
  // pushes the difference with commit confirmed and the probe. Stores the
  // router's status; blocking.
  base::Json sync_router(const SharedList& list, const store::Router& router, int minutes, bool dry_run);

  // Blocking; each answers as its route does.
  http::Response put_list(std::string_view name, const http::Request& req);
  http::Response delete_list(std::string_view name, bool remove_from_routers);
  http::Response sync_list(std::string_view name, const http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps d_;
  SharedSyncSchedule* schedule_ = &no_shared_sync();
};

}  // namespace cvbgp::api
