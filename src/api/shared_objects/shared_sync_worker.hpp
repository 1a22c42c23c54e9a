// The background shared-object sync: a 15 s tick on a thread of its own that
// pushes every queued object whose time has come and, once per interval,
// queues every shared object for a full pass. Pushes are always real, with
// commit confirmed for 5 minutes and the probe, on onboarded targets only;
// one object and one router at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/shared_objects/shared_object_pusher.hpp"
#include "api/shared_objects/shared_sync_queue.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"

namespace cvbgp::api {

class SharedSyncWorker {
 public:
  static constexpr std::chrono::seconds kTick{15};
  static constexpr int kPushMinutes = 5;
  static constexpr std::size_t kDetailBytes = 500;

  struct Deps {
    SharedSyncQueue& queue;
    SharedObjectPusher& lists;
    std::function<void()> save;  // writes the state file; blocking
    base::Clock& clock;
  };

  explicit SharedSyncWorker(Deps deps) : d_(std::move(deps)) {}
  // Stops the thread and waits for it.
  ~SharedSyncWorker();
  SharedSyncWorker(const SharedSyncWorker&) = delete;
  SharedSyncWorker& operator=(const SharedSyncWorker&) = delete;

  // The shared firewall filters; until set, a queued filter records "filter
  // no longer exists". Set before start(); `filters` outlives the worker.
  void set_filters(SharedObjectPusher& filters) { filters_ = &filters; }

  // Puts the first full pass kFirstPass ahead and starts ticking until
  // `root` ends or stop(). Once.
  void start(const base::Context& root);
  // Ends the thread after the push in progress; items taken are dropped.
  void stop();

  // One cycle on the caller's thread: the full pass when it is due, then
  // every due item. Nothing while sync is off.
  void tick(const base::Context& ctx);
  // Every list, then every filter, due now with `trigger`.
  void enqueue_all(std::string_view trigger);
  void run_queue(const base::Context& ctx);
  SharedSyncEvent push_object(const SharedSyncItem& item);

  // Counts one router's result into `event`; an error's line goes to `lines`.
  static void tally(SharedSyncEvent& event, const base::Json& result, std::vector<std::string>& lines);
  // `text` cut to kDetailBytes on a character boundary, then "…".
  static std::string cut_detail(std::string text);

 private:
  void loop(base::Context ctx);

  Deps d_;
  SharedObjectPusher* filters_ = &no_shared_objects();
  base::Context ctx_ = base::Context::background();
  std::thread thread_;
};

}  // namespace cvbgp::api
