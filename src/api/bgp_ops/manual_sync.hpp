// The manual legacy sync behind POST /api/sync: the request answers at once
// and the run happens on a worker pool, under a context of its own that no
// request owns.
//
// Repeated requests can't pile up runs: while one runs, at most one more
// waits, and every request arriving meanwhile joins the waiting one (one run,
// one report).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "tavrin/syncer.hpp"

namespace cvbgp::api::bgp_ops {

class ManualSync : public std::enable_shared_from_this<ManualSync> {
 public:
  // Called on the pool after each run with its outcome.
  using Report = std::function<void(const base::Result<void>&)>;

  ManualSync(std::shared_ptr<tavrin::Syncer> syncer, base::WorkerPool& pool, Report report);

  // Asks for a run and returns at once; nothing happens without a syncer.
  void request();
  // Cancels the context of the running sync; later requests run nothing.
  void stop();

 private:
  void run_until_none_waits();

  const std::shared_ptr<tavrin::Syncer> syncer_;
  base::WorkerPool& pool_;
  const Report report_;
  const base::Context ctx_ = base::Context::background().with_cancel();

  std::mutex mu_;
  bool running_ = false;  // a job is on the pool
  bool waiting_ = false;  // one more run after the current one
  bool stopped_ = false;
};

}  // namespace cvbgp::api::bgp_ops
