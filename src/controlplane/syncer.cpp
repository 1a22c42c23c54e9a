/*
 * Takes each listed POP through a version check, a fetch, a conversion to customers and up to
 * three applies, and remembers the document's version only after the last of these succeeds. A
 * coroutine paces the passes and leaves the blocking work to a worker pool. Two mutexes split the
 * state: run_mu_ serialises whole passes, while mu_ is held only briefly around the status map, so
 * status() can answer during a slow request. When both are held, run_mu_ is taken first.
 */
#include "controlplane/syncer.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
#include "controlplane/customer_mapping.hpp"

namespace cvbgp::controlplane {

void to_json(base::Json& j, const PopStatus& s) {
  j = base::Json{{"version", s.version},
                 {"last_sync", base::time_json(s.last_sync)},
                 {"last_change", base::time_json(s.last_change)},
                 {"customers", s.customers}};
  if (!s.last_error.empty()) j["last_error"] = s.last_error;
}

Syncer::Syncer(Deps deps) : deps_(std::move(deps)) {
  // Without a positive interval the loop would run passes back to back. interval() reports the
  // replaced value.
  if (deps_.interval <= std::chrono::steady_clock::duration::zero()) deps_.interval = kDefaultPollInterval;
  if (deps_.clock == nullptr) deps_.clock = &base::Clock::real();
}

void Syncer::start(std::shared_ptr<Syncer> self, boost::asio::any_io_executor executor, base::WorkerPool& pool,
                   const base::Context& ctx) {
  // Everything the loop needs comes in as a parameter, which the coroutine frame keeps. Captures
  // would live in the lambda object, which is gone once start() returns.
  auto loop = [](std::shared_ptr<Syncer> syncer, base::WorkerPool& workers,
                 base::Context ctx) -> boost::asio::awaitable<void> {
    co_await workers.run([&] { syncer->run_pass(ctx); });
    // The sleep begins only after the pass has ended: a 20 s pass with a 60 s interval puts starts
    // 80 s apart.
    while (co_await base::sleep_for(ctx, syncer->deps_.interval, *syncer->deps_.clock)) {
      co_await workers.run([&] { syncer->run_pass(ctx); });
    }
    base::log::info("Control-plane sync stopped");
  };
  boost::asio::co_spawn(executor, loop(std::move(self), pool, ctx), boost::asio::detached);
}

void Syncer::run_pass(const base::Context& ctx) {
  std::lock_guard run(run_mu_);
  pass_locked(ctx);
}

void Syncer::forced_pass(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // The joining caller returns at once, without waiting for the pass it joined.
    if (forced_waiting_) return;
    forced_waiting_ = true;
  }
  std::lock_guard run(run_mu_);
  {
    // Lowered before the pass starts, so a request arriving from here on gets its own pass instead
    // of joining one that may already be past some POPs.
    std::lock_guard lock(mu_);
    forced_waiting_ = false;
  }
  // Only now: a pass that ran meanwhile would have remembered versions again.
  force_sync();
  pass_locked(ctx);
}

void Syncer::force_sync() {
  std::lock_guard lock(mu_);
  // An empty version never matches in sync_pop(), which forces the fetch. Times, customer count
  // and last error stay visible.
  for (auto& [pop, entry] : status_) entry.version.clear();
}

std::map<std::string, PopStatus> Syncer::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Syncer::pass_locked(const base::Context& ctx) {
  const std::vector<std::string> pops = deps_.pops ? deps_.pops() : std::vector<std::string>{};
  for (const std::string& pop : pops) {
    // Checked between POPs; those not reached keep their status.
    if (ctx.cancelled()) return;
    if (auto synced = sync_pop(ctx, pop); !synced)
      base::log::error("Control-plane sync failed", {{"error", synced.error()}, {"pop", pop}});
  }
}

// Leaves version, last_change and customers alone. If "v1" is applied and "v2" fails, the entry
// still says "v1", so the next pass sees a difference and tries again.
base::Result<void> Syncer::record_failure(const std::string& pop, base::Error error) {
  std::lock_guard lock(mu_);
  PopStatus& entry = status_[pop];
  entry.last_error = error.message();
  entry.last_sync = deps_.clock->wall();
  return base::fail(std::move(error));
}

base::Result<void> Syncer::sync_pop(const base::Context& ctx, const std::string& pop) {
  {
    std::lock_guard lock(mu_);
    // Shows the POP in status() while its first request is still running.
    status_.try_emplace(pop);
  }
  auto version = deps_.source->version(ctx, pop);
  if (!version) return record_failure(pop, version.error());
  {
    std::lock_guard lock(mu_);
    PopStatus& entry = status_[pop];
    // The emptiness check matters: an empty answer would otherwise equal a forgotten version and
    // skip the POP.
    if (!version->empty() && *version == entry.version) {
      entry.last_error.clear();
      entry.last_sync = deps_.clock->wall();
      return {};
    }
  }

  auto doc = deps_.source->fetch(ctx, pop);
  if (!doc) return record_failure(pop, doc.error());
  // The appliers get the document's own code, while the status stays keyed by the requested name.
  const std::string& code = doc->pop.code;
  if (!base::iequals(code, pop))
    base::log::warn("Control-plane document names another POP", {{"requested", pop}, {"pop", code}});
  auto customers = to_customers(*doc);
  if (!customers) return record_failure(pop, customers.error());

  // Customers, policy and waves go in this order and the first failure ends the POP. Earlier
  // applies are not undone here, and the next attempt starts again with the customers.
  if (auto applied = deps_.applier->apply_pop(ctx, code, *customers); !applied)
    return record_failure(pop, applied.error());
  if (deps_.policy) {
    if (auto applied = deps_.policy->apply_policy(ctx, code, doc->policy); !applied)
      return record_failure(pop, applied.error());
  }
  if (deps_.waves) {
    if (auto applied = deps_.waves->apply_waves(ctx, code, doc->waves); !applied)
      return record_failure(pop, applied.error());
  }

  {
    std::lock_guard lock(mu_);
    PopStatus& entry = status_[pop];
    // Taken from the document, not from the earlier version request, since the two can differ if a
    // new version appeared in between.
    entry.version = doc->version;
    entry.last_error.clear();
    entry.last_sync = entry.last_change = deps_.clock->wall();
    entry.customers = static_cast<std::int64_t>(customers->size());
  }
  base::log::info("Control-plane document applied", {{"pop", code},
                                                    {"version", doc->version},
                                                    {"customers", customers->size()},
                                                    {"waves", doc->waves.size()}});
  return {};
}

}  // namespace cvbgp::controlplane
