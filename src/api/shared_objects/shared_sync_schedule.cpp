/*
 * Provides one do-nothing schedule, built on first use, so edits and deletions can report to it
 * without checking for a worker.
 */
#include "api/shared_objects/shared_sync_schedule.hpp"

namespace cvbgp::api {

namespace {

class NoSharedSync final : public SharedSyncSchedule {
 public:
  void schedule(std::string_view, std::string_view) override {}
  void unschedule(std::string_view, std::string_view) override {}
};

}  // namespace

SharedSyncSchedule& no_shared_sync() {
  static NoSharedSync none;
  return none;
}

}  // namespace cvbgp::api
