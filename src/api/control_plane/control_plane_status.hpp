// The control-plane sync status as the admin API shows it, in its own route
// and inside the daemon status.
#pragma once

#include "base/json.hpp"
#include "controlplane/syncer.hpp"

namespace cvbgp::api {

// {"enabled": true, "pops": {POP: status}} with a syncer, {"enabled": false} without.
base::Json control_plane_status_json(const controlplane::Syncer* syncer);

}  // namespace cvbgp::api
