/*
 * Limits the sync settings and converts them to and from JSON. decode_json makes only a coarse
 * cut, so its caller must run clamp() before using the values, as the queue does.
 */
#include "api/shared_objects/shared_sync_settings.hpp"

#include <algorithm>
#include <cstdint>

namespace cvbgp::api {

SharedSyncSettings& SharedSyncSettings::clamp() {
  interval_minutes = std::clamp(interval_minutes, 5, 1440);
  debounce_seconds = std::clamp(debounce_seconds, 10, 600);
  return *this;
}

void to_json(base::Json& j, const SharedSyncSettings& s) {
  j = {{"enabled", s.enabled}, {"interval_minutes", s.interval_minutes}, {"debounce_seconds", s.debounce_seconds}};
}

base::Result<void> decode_json(const base::Json& j, SharedSyncSettings& s) {
  // Wide reads, so that a huge value clamps instead of failing.
  bool enabled = false;
  std::int64_t interval = 0;
  std::int64_t debounce = 0;
  auto read = base::ObjectReader(j)
                  .field("enabled", enabled)
                  .field("interval_minutes", interval)
                  .field("debounce_seconds", debounce)
                  .finish();
  // `s` is written only after the whole object has been read, so a failure leaves it as it was.
  if (!read) return read;
  s.enabled = enabled;
  // Keeps the cast to int in range: 5,000,000,000 becomes 1,000,000 here and 1440 in clamp().
  s.interval_minutes = static_cast<int>(std::clamp<std::int64_t>(interval, 0, 1'000'000));
  s.debounce_seconds = static_cast<int>(std::clamp<std::int64_t>(debounce, 0, 1'000'000));
  return {};
}

}  // namespace cvbgp::api
