/*
 * Runs the legacy sync on a pool, one run at a time. request() posts the loop or, while it runs,
 * sets `waiting_`; the loop repeats until `waiting_` is clear or stop() was called. All three
 * flags are guarded by `mu_`.
 */
#include "api/bgp_ops/manual_sync.hpp"

#include <exception>

#include "base/log.hpp"

namespace cvbgp::api::bgp_ops {

ManualSync::ManualSync(std::shared_ptr<tavrin::Syncer> syncer, base::WorkerPool& pool, Report report)
    : syncer_(std::move(syncer)), pool_(pool), report_(std::move(report)) {}

void ManualSync::request() {
  if (!syncer_) return;
  std::lock_guard lock(mu_);
  if (stopped_) return;
  if (running_) {
    waiting_ = true;
    return;
  }
  running_ = true;
  // The job shares ownership of this object, which must therefore be held by a shared_ptr.
  pool_.post([self = shared_from_this()] { self->run_until_none_waits(); });
}

void ManualSync::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    waiting_ = false;
  }
  ctx_.cancel();
}

void ManualSync::run_until_none_waits() {
  for (;;) {
    base::Result<void> outcome;
    try {
      outcome = syncer_->sync_all(ctx_);
    } catch (const std::exception& e) {
      // The flag must come down, or no manual sync would ever run again.
      outcome = base::fail("sync failed: {}", e.what());
    } catch (...) {
      outcome = base::fail("sync failed");
    }
    if (!outcome) base::log::error("Manual sync failed", {{"error", outcome.error()}});
    if (report_) report_(outcome);
    std::lock_guard lock(mu_);
    // Decided under the lock of request(), so a request arriving now is either seen here or posts
    // a new job.
    if (!waiting_ || stopped_) {
      running_ = false;
      return;
    }
    waiting_ = false;
  }
}

}  // namespace cvbgp::api::bgp_ops
