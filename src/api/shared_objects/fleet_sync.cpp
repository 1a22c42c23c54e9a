/*
 * Turns the outcome of a fleet-wide sync or delete into one HTTP answer. A sync first narrows its
 * target list, then runs the caller's callback on each onboarded router, and folds the per-router
 * results into a single status. No router is contacted here directly; that is left to the
 * callback.
 */
#include "api/shared_objects/fleet_sync.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace cvbgp::api {

std::optional<http::Response> narrow_sync_targets(std::vector<routers::RouterRecord>& chosen,
                                                  std::string_view router_id, std::string_view kind) {
  if (!router_id.empty()) {
    std::erase_if(chosen, [&](const routers::RouterRecord& r) { return r->id != router_id; });
    if (chosen.empty())
      return http::error(http::Status::bad_request, fmt::format("router is not a target of this {}", kind));
  }
  // Reached only when no router was named, since the block above answers otherwise. Having no
  // targets is a normal answer, not an error.
  if (chosen.empty())
    return http::json(base::Json{{"status", "no_targets"},
                                 {"results", base::Json::array()},
                                 {"note", fmt::format("no onboarded routers are attached to this {}", kind)}});
  return std::nullopt;
}

http::Response sync_each_target(const std::vector<routers::RouterRecord>& chosen, bool dry_run,
                                const std::function<base::Json(const store::Router&)>& sync_one) {
  base::Json results = base::Json::array();
  std::size_t good = 0;
  for (const auto& r : chosen) {
    if (!r->is_onboarded) {
      results.push_back(
          {{"router_id", r->id}, {"router_name", r->name}, {"status", "error"}, {"error", "router not onboarded"}});
      continue;
    }
    auto result = sync_one(*r);
    const auto& s = result["status"];
    // "drift" is a dry run's normal finding, so it counts as good. s refers into result and must
    // be read before the move below.
    if (s == "synced" || s == "drift") ++good;
    results.push_back(std::move(result));
  }
  // With three targets, one not onboarded, good is 2 and the answer is "partial", even in a dry
  // run.
  const char* status = good < chosen.size() ? "partial" : dry_run ? "previewed" : "synced";
  return http::json(base::Json{{"status", status}, {"results", std::move(results)}});
}

base::Json router_error(const store::Router& router, std::string_view message) {
  return {{"router_id", router.id}, {"router_name", router.name}, {"error", message}};
}

http::Response deleted_answer(base::Json router_errors, std::string_view note) {
  base::Json answer = {{"status", "deleted"}};
  if (!router_errors.empty()) {
    answer["router_errors"] = std::move(router_errors);
    answer["note"] = note;
  }
  return http::json(answer);
}

}  // namespace cvbgp::api
