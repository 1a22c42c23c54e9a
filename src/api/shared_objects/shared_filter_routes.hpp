// The shared firewall filters area: list, get, create-or-replace, delete,
// the sync that rebuilds a drifted filter and brings its interface bindings
// in line on each target router, the import of a router's own filter, and
// the listing of a router's filters.
//
// Reads run on the pool, PUT on the slow pool; sync and DELETE visit the
// targets one by one over SSH on the router pool within kFleetAnswerDeadline,
// the import and the listing work on one router within kRouterAnswerDeadline.
// A router's sync or removal holds its change lock from before its reads to
// the end of the push, so what it read is what it changes.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/routers/router_routes.hpp"
#include "api/shared_objects/shared_filter_store.hpp"
#include "api/shared_objects/shared_sync_schedule.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

class SharedFilterRoutes {
 public:
  struct Deps {
    SharedFilterStore& store;
    routers::RouterStore& routers;  // read only
    routers::RouterAccess& access;
    routers::GuardedChanges& changes;
    RouterRoutes& router_routes;  // one router's sessions and queue
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  SharedFilterRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}
  SharedFilterRoutes(const SharedFilterRoutes&) = delete;
  SharedFilterRoutes& operator=(const SharedFilterRoutes&) = delete;

  // Where edits ask for a background push; none queued until set. Set
  // before serving; `schedule` outlives the routes.
  void set_schedule(SharedSyncSchedule& schedule) { schedule_ = &schedule; }

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  // The routers a filter acts on, in the inventory's order: those its
  // attachments name, and its `router_ids` that name a router, else every
  // onboarded router.
  std::vector<routers::RouterRecord> targets(const SharedFilter& filter) const;
  // The answers' form of a filter.
  base::Json view(const SharedFilter& filter) const;
  // Every attachment valid (descriptions trimmed and cut in place), on a
  // router of the inventory, once in the filter, and claimed by no other
  // stored filter of the family.
  base::Result<void> validate_attachments(SharedFilter& filter) const;

  // Compares one router's copy of `filter` and its bindings with it and,
  // unless `dry_run`, pushes the rebuild and the binding changes as one
  // commit confirmed with the probe. Stores the router's status and its
  // attachments' descriptions; blocking.
  base::Json sync_router(const SharedFilter& filter, const store::Router& router, int minutes, bool dry_run);
  // Every binding of the filter on the router (central or not), then the
  // filter itself; none when the router has neither. Blocking; the caller
  // holds the router's change lock.
  base::Result<std::vector<std::string>> removal_commands(const SharedFilter& filter, std::string_view router_id);

  // Blocking; each answers as its route does.
  http::Response put_filter(std::string_view name, const http::Request& req);
  http::Response delete_filter(std::string_view name, bool remove_from_routers);
  http::Response sync_filter(std::string_view name, const http::Request& req);
  http::Response import_filter(const http::Request& req);
  http::Response router_filters(std::string_view router_id);

 private:
  const AreaContext& ctx_;
  Deps d_;
  SharedSyncSchedule* schedule_ = &no_shared_sync();
  // Writes of filters, from their claim check to their store, one at a time,
  // so that two filters never claim one binding.
  std::mutex write_mu_;
};

}  // namespace cvbgp::api
