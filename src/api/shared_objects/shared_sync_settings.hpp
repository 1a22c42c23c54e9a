// The background shared-object sync's settings, as the API and the state
// file's "shared_sync" section hold them.
#pragma once

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::api {

struct SharedSyncSettings {
  bool enabled = true;
  int interval_minutes = 60;  // between periodic full passes, 5 to 1440
  int debounce_seconds = 45;  // from an edit's save to its push, 10 to 600

  // Brings each value into its range: interval first, then debounce.
  SharedSyncSettings& clamp();

  friend bool operator==(const SharedSyncSettings&, const SharedSyncSettings&) = default;
};

void to_json(base::Json& j, const SharedSyncSettings& s);
// A missing key reads as false or 0, so that clamp() gives its lower end.
base::Result<void> decode_json(const base::Json& j, SharedSyncSettings& s);

}  // namespace cvbgp::api
