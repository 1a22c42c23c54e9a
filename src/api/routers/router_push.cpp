/*
 * Maps a requested rollback window to the minutes of a commit confirmed: 0 gives the default, 10
 * stays 10, 70000 is refused.
 */
#include "api/routers/router_push.hpp"

#include "api/routers/router_change_inputs.hpp"
#include "junos/commit.hpp"

namespace cvbgp::api {

base::Result<int> router_push_minutes(std::int64_t minutes) {
  if (minutes < 1) return junos::kDefaultConfirmMinutes;
  if (auto ok = check_confirm_minutes(minutes); !ok) return std::unexpected(ok.error());
  return static_cast<int>(minutes);
}

}  // namespace cvbgp::api
