/*
 * Lets the background sync walk the stored lists by name and push each one through the same
 * sync_router call that the HTTP route uses.
 */
#include "api/shared_objects/shared_list_pusher.hpp"

namespace cvbgp::api {

std::vector<std::string> SharedListPusher::names() const {
  std::vector<std::string> out;
  for (auto& l : store_.list()) out.push_back(std::move(l.name));
  return out;
}

// Returns nullopt when the list no longer exists, but an empty vector when it exists without an
// onboarded target; callers can tell the two apart.
std::optional<std::vector<base::Json>> SharedListPusher::push(std::string_view name, int minutes) {
  auto list = store_.get(name);
  if (!list) return std::nullopt;
  std::vector<base::Json> results;
  for (const auto& r : lists_.targets(*list)) {
    // An explicit router_ids can name a router that is not onboarded, and targets() keeps it.
    if (!r->is_onboarded) continue;
    results.push_back(lists_.sync_router(*list, *r, minutes, false));
  }
  return results;
}

}  // namespace cvbgp::api
