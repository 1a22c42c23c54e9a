/*
 * Turns the syncer's per-POP status into one JSON object; with no POPs yet, "pops" is an empty
 * object and not null.
 */
#include "api/control_plane/control_plane_status.hpp"

namespace cvbgp::api {

base::Json control_plane_status_json(const controlplane::Syncer* syncer) {
  if (syncer == nullptr) return base::Json{{"enabled", false}};
  base::Json pops = base::Json::object();
  for (const auto& [pop, status] : syncer->status()) pops[pop] = status;
  return base::Json{{"enabled", true}, {"pops", std::move(pops)}};
}

}  // namespace cvbgp::api
