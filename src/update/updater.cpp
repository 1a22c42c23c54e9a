/*
 * Turns manual check results and updater status into JSON objects. A manual result always has all
 * its keys; a status omits channel_version, last_check and last_error while they are empty, so
 * readers must treat those three as optional.
 */
#include "update/updater.hpp"

namespace cvbgp::update {

void to_json(base::Json& j, const ManualResult& r) {
  j = base::Json::object();
  j["running_version"] = r.running_version;
  j["channel_version"] = r.channel_version;
  j["up_to_date"] = r.up_to_date;
  j["update_applied"] = r.update_applied;
}

void to_json(base::Json& j, const Status& s) {
  j = base::Json::object();
  j["enabled"] = s.enabled;
  j["channel_url"] = s.channel_url;
  j["interval_seconds"] = s.interval_seconds;
  j["running_version"] = s.running_version;
  if (!s.channel_version.empty()) j["channel_version"] = s.channel_version;
  if (!base::is_zero(s.last_check)) j["last_check"] = base::time_json(s.last_check);
  if (!s.last_error.empty()) j["last_error"] = s.last_error;
  j["checks"] = s.checks;
}

}  // namespace cvbgp::update
