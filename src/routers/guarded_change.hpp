// Guarded router changes: one commit confirmed under the router's change
// lock, optionally kept by a reachability probe (`auto_confirm_if_reachable`)
// before the lock is released, so a probe's plain commit never keeps the
// lines of another request's pending change. The shared-list push (prebuilt
// lines, then the probe) is one of them.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "junos/health.hpp"
#include "junos/runner.hpp"
#include "routers/router_access.hpp"

namespace cvbgp::routers {

// The probe's pacing, on the clock of its GuardedChanges; tests shorten it.
struct AutoConfirmTiming {
  int attempts = 6;
  std::chrono::milliseconds pause = std::chrono::seconds(2);
  std::chrono::milliseconds tcp_timeout = std::chrono::seconds(4);
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds check_timeout = std::chrono::seconds(10);    // "show system uptime"
  std::chrono::milliseconds commit_timeout = std::chrono::minutes(2);    // the confirming commit
  std::chrono::milliseconds window_minute = std::chrono::minutes(1);     // one minute of the rollback window
  std::chrono::milliseconds margin = std::chrono::seconds(15);           // give up this long before the rollback
};

struct AutoConfirmOutcome {
  bool confirmed = false;
  std::string message;
  std::string output;  // the confirming commit's output, when it failed
  std::optional<base::Error> error;
};

struct GuardedOutcome {
  junos::Reply reply;                      // the commit confirmed
  std::optional<AutoConfirmOutcome> kept;  // the probe, when asked and the commit passed
};

// One router's change lock, held until this goes. A caller that reads the
// router before changing it holds it across the reads too, so no other
// change lands between what it read and what it commits.
class HeldChangeLock {
 public:
  const std::string& router_id() const { return router_id_; }

 private:
  friend class GuardedChanges;
  HeldChangeLock(std::string router_id, std::shared_ptr<std::mutex> mu)
      : router_id_(std::move(router_id)), mu_(std::move(mu)), lock_(*mu_) {}

  std::string router_id_;
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> lock_;
};

class GuardedChanges {
 public:
  using TimePoint = base::Clock::TimePoint;

  // The pauses between attempts and the rollback window run on `clock`.
  explicit GuardedChanges(const RouterAccess& access, base::Clock& clock = base::Clock::real())
      : access_(access), clock_(clock) {}

  void set_timing(AutoConfirmTiming timing);
  AutoConfirmTiming timing() const;

  // The change lock of one router id; held for a whole change and its probe.
  std::shared_ptr<std::mutex> lock_for(std::string_view router_id);
  // Waits for the router's change lock and holds it; for the held forms below.
  HeldChangeLock hold(std::string_view router_id);

  // Under the router's change lock: commit confirmed with `minutes` (0 means
  // 5), then, when `probe` and the commit passed, the reachability probe.
  GuardedOutcome apply(std::string_view router_id, junos::CommandRunner& router,
                       const std::vector<std::string>& commands, int minutes, bool probe);
  // The same for a caller that holds the lock already.
  GuardedOutcome apply(const HeldChangeLock& held, junos::CommandRunner& router,
                       const std::vector<std::string>& commands, int minutes, bool probe);

  // Keeps a pending commit once the router answers TCP and a key login, with
  // a plain commit on a fresh connection. Gives up after the attempts, and
  // starts no attempt that could end after `give_up_at` (the rollback time
  // less the margin). Takes the change lock; blocking.
  AutoConfirmOutcome auto_confirm_if_reachable(std::string_view router_id,
                                               std::optional<TimePoint> give_up_at = std::nullopt);

  // Commit confirmed on `client`, closed once the router has answered, then
  // the probe unless `probe` is false.
  GuardedOutcome push_and_probe(junos::MX204& client, std::string_view router_id,
                                const std::vector<std::string>& commands, int minutes, bool probe = true);
  GuardedOutcome push_and_probe(const HeldChangeLock& held, junos::MX204& client,
                                const std::vector<std::string>& commands, int minutes, bool probe = true);

  // Commit confirmed of prebuilt lines on a session of its own, then the
  // probe that keeps them; the error says what became of the change ("%v
  // (output: %s)" for a refused commit, "commit confirmed applied but ..."
  // when it was not kept).
  base::Result<void> shared_list_push(std::string_view router_id, const std::vector<std::string>& commands,
                                      int minutes);
  // The same under a lock the caller holds, from before its own reads of the
  // router to the end of the probe.
  base::Result<void> shared_list_push(const HeldChangeLock& held, const std::vector<std::string>& commands,
                                      int minutes);

 private:
  AutoConfirmOutcome probe_unlocked(std::string_view router_id, std::optional<TimePoint> give_up_at);
  GuardedOutcome apply_locked(std::string_view router_id, junos::CommandRunner& router,
                              const std::vector<std::string>& commands, int minutes, bool probe);

  const RouterAccess& access_;
  base::Clock& clock_;
  mutable std::mutex mu_;
  AutoConfirmTiming timing_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace cvbgp::routers
