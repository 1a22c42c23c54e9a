/*
 * Lists the stored filter names and syncs one filter by name, for real and not as a dry run; no
 * value means that the name is not stored.
 */
#include "api/shared_objects/shared_filter_pusher.hpp"

namespace cvbgp::api {

std::vector<std::string> SharedFilterPusher::names() const {
  std::vector<std::string> out;
  for (auto& f : store_.list()) out.push_back(std::move(f.name));
  return out;
}

std::optional<std::vector<base::Json>> SharedFilterPusher::push(std::string_view name, int minutes) {
  auto filter = store_.get(name);
  if (!filter) return std::nullopt;
  std::vector<base::Json> results;
  for (const auto& r : filters_.targets(*filter)) {
    // A binding makes a router a target even when it is not onboarded.
    if (!r->is_onboarded) continue;
    results.push_back(filters_.sync_router(*filter, *r, minutes, false));
  }
  return results;
}

}  // namespace cvbgp::api
