/*
 * Serves the shared lists and brings the copies on routers in line with them. Edits go to the
 * store first and reach routers later through the schedule, while sync and delete contact the
 * routers within the request. Both the sync route and the background push end in sync_router,
 * which checks the stored list, compares it with the router's copy, pushes the difference and
 * records the outcome. That stored outcome is what view() later joins to the list's current
 * targets.
 */
#include "api/shared_objects/shared_list_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "api/routers/router_sync_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/shared_objects/fleet_sync.hpp"
#include "api/shared_objects/shared_list_rules.hpp"
#include "base/ascii.hpp"
#include "base/time.hpp"
#include "http/blocking.hpp"
#include "junos/prefix_lists.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kListNotFound = "shared list not found";

// A PUT replaces all three fields. A key left out arrives as its default, so omitting router_ids
// points the list at every onboarded router instead of keeping the old targets.
struct SharedListPutBody {
  std::string description;
  std::vector<std::string> prefixes;
  std::vector<std::string> router_ids;
};

base::Result<void> decode_json(const base::Json& j, SharedListPutBody& r) {
  return base::ObjectReader(j)
      .field("description", r.description)
      .field("prefixes", r.prefixes)
      .field("router_ids", r.router_ids)
      .finish();
}

struct SharedListSyncBody {
  std::string router_id;
  std::int64_t minutes = 0;
  bool dry_run = false;
};

base::Result<void> decode_json(const base::Json& j, SharedListSyncBody& r) {
  return base::ObjectReader(j)
      .field("router_id", r.router_id)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

http::Response list_not_found() { return http::error(http::Status::not_found, kListNotFound); }

}  // namespace

std::vector<routers::RouterRecord> SharedListRoutes::targets(const SharedList& list) const {
  auto all = d_.routers.list();
  // The predicate says which routers to drop. With router_ids {"a", "x"} and an inventory of a and
  // b, only a remains, and x is ignored because it names no router. The onboarded test applies
  // only when router_ids is empty, so code that contacts routers has to test is_onboarded itself.
  std::erase_if(all, [&](const routers::RouterRecord& r) {
    if (!list.router_ids.empty()) return std::ranges::find(list.router_ids, r->id) == list.router_ids.end();
    return !r->is_onboarded;
  });
  return all;
}

base::Json SharedListRoutes::view(const SharedList& list) const {
  base::Json targets_json = base::Json::array();
  for (const auto& r : targets(list)) {
    // A target without a record gets a null status. The loop runs over targets, so a record left
    // from a router that is no longer one stays in the store but is not shown.
    auto status = list.router_status.find(r->id);
    targets_json.push_back({{"router_id", r->id},
                            {"router_name", r->name},
                            {"onboarded", r->is_onboarded},
                            {"status", status == list.router_status.end() ? base::Json(nullptr)
                                                                          : base::Json(status->second)}});
  }
  return {{"name", list.name},
          {"description", list.description},
          {"prefixes", list.prefixes},
          {"router_ids", base::list_or_null(list.router_ids)},
          {"source", list.source},
          {"targets", std::move(targets_json)},
          {"created_at", base::time_json(list.created_at)},
          {"updated_at", base::time_json(list.updated_at)}};
}

// Failures do not escape as errors: they become an "error" status in both the returned object and
// the store, so a caller's loop carries on with the next router.
base::Json SharedListRoutes::sync_router(const SharedList& list, const store::Router& router, int minutes,
                                         bool dry_run) {
  base::Json result = {{"router_id", router.id}, {"router_name", router.name}};
  SharedListRouterStatus status;
  // A list read from an older or edited state file was never checked: its
  // name and entries go into commands only in their checked forms.
  auto checked = [&]() -> base::Result<void> {
    if (auto valid = validate_shared_list_name(list.name); !valid) return valid;
    auto canonical = normalize_prefixes(list.prefixes);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical != list.prefixes || canonical->empty()) return base::fail("stored list holds non-canonical prefixes");
    return {};
  }();
  auto compare_and_push = [&](junos::MX204& client, const store::Router&) -> base::Result<void> {
    auto entries = junos::get_prefix_list(client, list.name);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::string> have;
    have.reserve(entries->size());
    for (auto& e : *entries) have.push_back(std::move(e.prefix));
    auto diff = shared_list_sync_commands(list.name, have, list.prefixes);
    result["commands"] = base::list_or_null(diff.commands);
    result["added"] = diff.added;
    result["removed"] = diff.removed;
    if (diff.commands.empty()) {
      // Assigning a fresh record clears the detail and both counts, so nothing of an earlier state
      // lingers beside "synced".
      status = {.status = "synced"};
      return {};
    }
    // A dry run stops short of the push, but the drift it found is still stored below as the
    // router's status.
    if (dry_run) {
      status = {.status = "drift",
                .detail = fmt::format("{} to add, {} to remove", diff.added, diff.removed),
                .added = diff.added,
                .removed = diff.removed};
      return {};
    }
    const auto pushed = d_.changes.push_and_probe(client, router.id, diff.commands, minutes);
    if (!pushed.reply.ok())
      return base::fail("{} (output: {})", pushed.reply.error->message(), base::trim_space(pushed.reply.output));
    const auto& kept = *pushed.kept;
    // Commands accepted by the router are not yet success: the commit must also be confirmed.
    // Either failure here leaves the status as "error", never "synced".
    if (kept.error) return base::fail("applied but auto-confirm errored: {}", kept.error->message());
    if (!kept.confirmed) return base::fail("applied but not confirmed: {} (will auto-rollback)", kept.message);
    status = {.status = "synced", .added = diff.added, .removed = diff.removed};
    return {};
  };
  // A list that fails its own check opens no session; its error takes the same path as one from
  // the router.
  auto done = checked ? d_.access.session(router.id, compare_and_push) : std::move(checked);
  if (!done) {
    status = {.status = "error", .detail = done.error().message()};
    result["status"] = "error";
    result["error"] = done.error().message();
  } else {
    result["status"] = status.status;
  }
  // Stamped after the branches because each of them replaces the whole record, which would reset
  // the time.
  status.checked_at = base::now();
  d_.store.set_router_status(list.name, router.id, status);
  return result;
}

http::Response SharedListRoutes::put_list(std::string_view name, const http::Request& req) {
  if (auto valid = validate_shared_list_name(name); !valid) return http::bad_request(valid.error());
  SharedListPutBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  auto prefixes = normalize_prefixes(body.prefixes);
  if (!prefixes) return http::bad_request(prefixes.error());
  // An empty list is refused at the door, as sync_router would reject it on every router anyway.
  if (prefixes->empty()) return http::error(http::Status::bad_request, "at least one prefix required");

  bool prefixes_changed = false;
  bool targets_changed = false;
  // The callback builds the new list from the current one, and the two flags report what differed.
  // They must be computed before the fields are overwritten. Moving out of *current leaves the
  // optional engaged, so `!current` still means that the list is new.
  auto stored = d_.store.edit(name, [&](std::optional<SharedList> current) -> base::Result<SharedList> {
    const auto now = base::now();
    SharedList l;
    if (current) {
      l = std::move(*current);
    } else {
      l.name = std::string(name);
      l.source = "manual";
      l.created_at = now;
    }
    prefixes_changed = !current || l.prefixes != *prefixes;
    targets_changed = l.router_ids != body.router_ids;
    l.description = body.description;
    l.prefixes = *prefixes;
    l.router_ids = body.router_ids;
    // Only "synced" is made untrue by new prefixes. A router in "drift" or "error" keeps its
    // record, with the detail that explains it, until the next sync replaces it.
    if (prefixes_changed) {
      for (auto& [id, s] : l.router_status)
        if (s.status == "synced") s = {.status = "pending", .detail = "list edited since last sync", .checked_at = now};
    }
    return l;
  });
  if (!stored) return http::bad_request(stored.error());
  ctx_.changed();
  // An edit of the description alone schedules nothing, since the description is not part of what
  // sync_router compares or pushes.
  if (prefixes_changed || targets_changed) schedule_->schedule("list", name);
  return http::json(view(*stored));
}

http::Response SharedListRoutes::delete_list(std::string_view name, bool remove_from_routers) {
  auto list = d_.store.get(name);
  if (!list) return list_not_found();
  base::Json router_errors = base::Json::array();
  const auto valid_name = validate_shared_list_name(list->name);
  // The name becomes part of a delete command, so an invalid one is sent to no router. Each
  // onboarded target is reported as an error instead, because it may still carry the list.
  if (remove_from_routers && !valid_name) {
    for (const auto& r : targets(*list))
      if (r->is_onboarded)
        router_errors.push_back(router_error(*r, valid_name.error().message()));
  } else if (remove_from_routers) {
    const std::vector<std::string> commands = {fmt::format("delete policy-options prefix-list {}", list->name)};
    // One router's failure is noted and the loop goes on, so an unreachable router does not keep
    // the list on the others.
    for (const auto& r : targets(*list)) {
      if (!r->is_onboarded) continue;
      if (auto pushed = d_.changes.shared_list_push(r->id, commands, 5); !pushed)
        router_errors.push_back(router_error(*r, pushed.error().message()));
    }
  }
  // The central list goes even when some routers failed. Those routers are named in the answer,
  // since later syncs no longer have the list to work from.
  d_.store.del(name);
  schedule_->unschedule("list", name);
  ctx_.changed();
  return deleted_answer(std::move(router_errors), "list forgotten centrally, but some routers still carry the prefix-list");
}

http::Response SharedListRoutes::sync_list(std::string_view name, const http::Request& req) {
  auto list = d_.store.get(name);
  if (!list) return list_not_found();
  // A body that is absent or does not decode leaves every default.
  SharedListSyncBody body;
  if (!req.bind_json(body)) body = SharedListSyncBody{};
  const int minutes = RouterSyncRoutes::clamp_sync_minutes(body.minutes);

  auto chosen = targets(*list);
  // Narrows `chosen` in place to the requested router, or hands back a finished answer that ends
  // the request before any router is contacted.
  if (auto early = narrow_sync_targets(chosen, body.router_id, "list")) return *early;
  auto answer = sync_each_target(chosen, body.dry_run, [&](const store::Router& r) {
    return sync_router(*list, r, minutes, body.dry_run);
  });
  // Announced once after the loop; the statuses themselves were stored router by router in
  // sync_router.
  ctx_.changed();
  return answer;
}

void SharedListRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions fleet{.answer_deadline = kFleetAnswerDeadline};
  routes.add(Access::api, Verb::get, "/shared-lists", http::on_pool(ctx_.pool, [this](http::Request&) {
               base::Json out = base::Json::array();
               for (const auto& l : d_.store.list()) out.push_back(view(l));
               return http::json(out);
             }));
  routes.add(Access::api, Verb::get, "/shared-lists/:name", http::on_pool(ctx_.pool, [this](http::Request& req) {
               auto list = d_.store.get(req.param("name"));
               if (!list) return list_not_found();
               return http::json(view(*list));
             }));
  routes.add_guarded(Access::api, Verb::put, "/shared-lists/:name", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys), http::on_pool(ctx_.slow_pool, [this](http::Request& req) {
                       return put_list(req.param("name"), req);
                     }));
  routes.add_guarded(Access::api, Verb::delete_, "/shared-lists/:name", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys), http::on_pool(ctx_.router_pool, [this](http::Request& req) {
                       // Only the exact text "true" touches the routers. With the parameter
                       // absent, or given as "1", the list is forgotten centrally and the routers
                       // keep their copies.
                       return delete_list(req.param("name"), req.query("remove_from_routers").value_or("") == "true");
                     }),
                     fleet);
  routes.add_guarded(Access::api, Verb::post, "/shared-lists/:name/sync", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.router_pool, [this](http::Request& req) {
                       return sync_list(req.param("name"), req);
                     }),
                     fleet);
}

}  // namespace cvbgp::api
