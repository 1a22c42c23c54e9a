// What a shared list and a shared filter answer alike when they are synced to,
// or deleted from, the routers they target.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "http/response.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

// Narrows an object's targets to the one router a sync names (a router that is
// no target is refused) and answers at once when nothing is left to sync.
// `kind` is "list" or "filter".
std::optional<http::Response> narrow_sync_targets(std::vector<routers::RouterRecord>& chosen,
                                                  std::string_view router_id, std::string_view kind);

// Syncs each target in turn (one not onboarded is an error and gets nothing) and
// answers for all: "partial" when any failed, else "previewed" or "synced".
http::Response sync_each_target(const std::vector<routers::RouterRecord>& chosen, bool dry_run,
                                const std::function<base::Json(const store::Router&)>& sync_one);

base::Json router_error(const store::Router& router, std::string_view message);

// A DELETE's answer; routers that still carry the object are listed with `note`.
http::Response deleted_answer(base::Json router_errors, std::string_view note);

}  // namespace cvbgp::api
