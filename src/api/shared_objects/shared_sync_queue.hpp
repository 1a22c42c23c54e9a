// The background shared-object sync's state: its settings, the queue of
// objects waiting for a push (one item per object), the newest push records
// and the times of the periodic full passes. One lock guards it all and is
// held for one operation only, never across a push.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/shared_objects/shared_sync_schedule.hpp"
#include "api/shared_objects/shared_sync_settings.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

struct SharedSyncItem {
  std::string kind;     // "list" or "filter"
  std::string name;
  std::string trigger;  // "edit", "periodic" or "manual"
  base::Time due = base::zero_time();
};

// One push of one object to its targets.
struct SharedSyncEvent {
  std::string kind;
  std::string name;
  std::string trigger;
  base::Time at = base::zero_time();
  int synced = 0;   // targets whose result was "synced"
  int changed = 0;  // those among them that received commands
  int errors = 0;   // targets with any other result
  std::string detail;
};

void to_json(base::Json& j, const SharedSyncEvent& e);

class SharedSyncQueue final : public SharedSyncSchedule {
 public:
  static constexpr std::size_t kKeptEvents = 50;
  static constexpr std::chrono::seconds kFirstPass{120};
  static constexpr std::chrono::seconds kPassAfterSwitchOn{30};

  explicit SharedSyncQueue(base::Clock& clock) : clock_(clock) {}

  // An edit saved: its push waits the debounce; nothing is queued while off.
  void schedule(std::string_view kind, std::string_view name) override;
  void unschedule(std::string_view kind, std::string_view name) override;
  // Queues the object, or moves its waiting item, to now + `delay` with `trigger`.
  void queue(std::string_view kind, std::string_view name, std::string_view trigger,
             std::chrono::seconds delay);
  // Removes and returns every item due by now, earliest first.
  std::vector<SharedSyncItem> take_due();
  // Keeps the newest kKeptEvents, newest first.
  void record(SharedSyncEvent event);
  // "kind:name" of the push in progress; empty when idle.
  void set_running(std::string running);

  SharedSyncSettings settings() const;
  // Stores the settings clamped and returns them; switching on puts the next
  // pass kPassAfterSwitchOn ahead, staying on leaves it.
  SharedSyncSettings put_settings(SharedSyncSettings settings);
  // The worker starts: the first full pass kFirstPass from now.
  void arm_first_pass();

  struct Tick {
    bool enabled = false;
    bool pass_due = false;  // when set, the next pass is already moved one interval on
  };
  Tick begin_tick();
  // A periodic full pass was queued now.
  void mark_pass();

  // GET /api/shared-sync's answer.
  base::Json view() const;

  // The "shared_sync" section: the settings, always.
  std::string export_section() const;
  // Empty text changes nothing; text that does not decode is logged and
  // leaves the settings as they were.
  void load(std::string_view text);
  bool load_failed() const;

 private:
  static std::string key(std::string_view kind, std::string_view name);

  base::Clock& clock_;
  mutable std::mutex mu_;
  SharedSyncSettings settings_;
  std::map<std::string, SharedSyncItem, std::less<>> pending_;  // by kind, NUL, name
  std::deque<SharedSyncEvent> events_;                           // newest first
  base::Time last_pass_ = base::zero_time();
  base::Time next_pass_ = base::zero_time();
  std::string running_;
  bool load_failed_ = false;
};

}  // namespace cvbgp::api
