// Where edits of shared objects ask for a background push, and deletions
// drop one. The background worker implements it; until it runs, edits stay
// central until someone syncs.
#pragma once

#include <string_view>

namespace cvbgp::api {

class SharedSyncSchedule {
 public:
  virtual ~SharedSyncSchedule() = default;
  // `kind` is "list" or "filter"; `name` the object's name.
  virtual void schedule(std::string_view kind, std::string_view name) = 0;
  virtual void unschedule(std::string_view kind, std::string_view name) = 0;
};

// Queues nothing.
SharedSyncSchedule& no_shared_sync();

}  // namespace cvbgp::api
