/*
 * Drives the BGP operator towards the peer list that the client fetches, and sends session states
 * the other way. The timer loop and direct callers both enter through sync_all(), which admits one
 * reconcile() at a time and folds the callers that queue behind it into a single further run.
 * Locks are held only for bookkeeping, not across HTTP or operator calls. Pool jobs own the syncer
 * through a shared pointer while the tickers hold weak ones, so it must itself be owned by a
 * shared_ptr before either loop is started.
 */
#include "tavrin/peer_list_syncer.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "base/ticker.hpp"
#include "tavrin/mapping.hpp"

namespace cvbgp::tavrin {

// The outcome of one queued run, shared by the caller that will run it and those that joined.
// Joiners hold their own pointer, so it outlives the reset of waiting_. Both fields are read and
// written under mu_.
struct PeerListSyncer::Pending {
  bool done = false;
  base::Result<void> result;
};

PeerListSyncer::PeerListSyncer(std::shared_ptr<bgp::Operator> bgp, std::shared_ptr<const Client> client,
                               std::chrono::steady_clock::duration interval)
    : bgp_(std::move(bgp)),
      client_(std::move(client)),
      interval_(interval > std::chrono::steady_clock::duration::zero() ? interval
                                                                        : std::chrono::steady_clock::duration(
                                                                              kDefaultSyncInterval)) {}

std::set<std::string> PeerListSyncer::known_peers() const {
  std::lock_guard lock(mu_);
  return known_;
}

std::size_t PeerListSyncer::waiting_callers() const {
  std::lock_guard lock(mu_);
  return waiters_;
}

// With A running, B arrives and queues a Pending, and C and D join it. When A ends, B runs once
// and C and D return B's result: two runs for four callers. The queued run uses B's context, not
// those of the joiners.
base::Result<void> PeerListSyncer::sync_all(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  if (!running_) return run_exclusive(lock, ctx);
  ++waiters_;
  // Joining is sound because the queued run has not started yet, so it will fetch a list newer
  // than this call.
  if (auto joined = waiting_) {
    cv_.wait(lock, [&] { return joined->done; });
    --waiters_;
    return joined->result;
  }
  auto mine = waiting_ = std::make_shared<Pending>();
  // The predicate is needed besides the wake-up: a new caller may take the lock first and start
  // its own run, and this one then goes on waiting.
  cv_.wait(lock, [&] { return !running_; });
  --waiters_;
  // Closed to joiners before the run starts: a caller from here on may need changes that this
  // run's fetch misses, so it must queue a new Pending.
  waiting_.reset();
  auto result = run_exclusive(lock, ctx);
  // run_exclusive() returns with the lock held again, so joiners see the result and the done flag
  // together.
  mine->result = result;
  mine->done = true;
  cv_.notify_all();
  return result;
}

// Entered and left with `lock` held, but released while reconcile() runs, so that others can queue
// and reconcile() can take mu_ itself. The caller must have seen running_ false under that same
// lock.
base::Result<void> PeerListSyncer::run_exclusive(std::unique_lock<std::mutex>& lock, const base::Context& ctx) {
  running_ = true;
  lock.unlock();
  base::Result<void> result;
  try {
    result = reconcile(ctx);
  } catch (const std::exception& e) {
    // running_ must come down, or no sync would ever run again.
    result = base::fail("tavrin sync failed: {}", e.what());
  } catch (...) {
    result = base::fail("tavrin sync failed");
  }
  lock.lock();
  running_ = false;
  cv_.notify_all();
  return result;
}

base::Result<void> PeerListSyncer::reconcile(const base::Context& ctx) {
  base::log::debug("Starting Tavrin sync");
  // A failed fetch returns before anything is compared, so an unreachable API does not make known
  // peers look stale.
  auto answer = client_->get_sync(ctx);
  if (!answer) return base::fail(answer.error());

  // Work goes on in a copy that replaces known_ at the end. If an exception cuts the run short,
  // known_ keeps its earlier contents.
  std::set<std::string> known;
  {
    std::lock_guard lock(mu_);
    known = known_;
  }
  std::set<std::string> seen;

  if (answer->infrastructure) {
    for (const auto& n : answer->infrastructure->ibgp_neighbors) {
      if (!known.contains(n.ip)) {
        if (auto added = bgp_->add_ibgp_neighbor(ctx, n.ip, n.name, n.description); !added)
          base::log::error("Failed to add iBGP neighbor", {{"error", added.error()}, {"ip", n.ip}});
        // Tried once: a neighbour that cannot be added is not retried every sync.
        known.insert(n.ip);
      }
      seen.insert(n.ip);
    }
  }

  // Unlike the iBGP neighbours above, listed peers are handed to the operator at every sync, known
  // or not, so changed settings get through and a failed add is tried again.
  for (const auto& peer : answer->peers) {
    // Marked as seen before the add, so a known peer whose update fails is still listed and
    // escapes the stale removal below.
    seen.insert(peer.neighbor_ip);
    if (auto added = bgp_->add_neighbor(ctx, to_neighbor(peer)); !added) {
      base::log::error("Failed to add/update peer",
                       {{"error", added.error()}, {"peer", peer.neighbor_ip}, {"asn", peer.peer_asn}});
      continue;
    }
    if (carries_prefix_filter(peer)) {
      auto prefixes = to_prefixes(peer);
      bgp_->set_prefixes(peer.id, prefixes);
      if (auto filtered = bgp_->add_prefix_filter(ctx, peer.id, prefixes); !filtered)
        base::log::error("Failed to set prefix filter", {{"error", filtered.error()}, {"peer", peer.neighbor_ip}});
      if (auto assigned = bgp_->assign_import_policy(ctx, peer.neighbor_ip, peer.id); !assigned)
        base::log::error("Failed to assign import policy", {{"error", assigned.error()}, {"peer", peer.neighbor_ip}});
    }
    known.insert(peer.neighbor_ip);
  }

  for (auto it = known.begin(); it != known.end();) {
    if (seen.contains(*it)) {
      ++it;
      continue;
    }
    if (auto removed = bgp_->remove_neighbor(ctx, *it); !removed)
      base::log::error("Failed to remove stale peer", {{"error", removed.error()}, {"peer", *it}});
    it = known.erase(it);
  }

  const std::size_t configured = known.size();
  {
    std::lock_guard lock(mu_);
    known_ = std::move(known);
  }
  base::log::info("Tavrin sync complete", {{"peers", answer->peers.size()}, {"total_configured", configured}});
  return {};
}

void PeerListSyncer::start(boost::asio::any_io_executor executor, base::WorkerPool& pool, const base::Context& ctx,
                           base::Clock& clock) {
  stopped_log_ = ctx.on_cancel([] { base::log::info("Tavrin sync stopped"); });
  {
    std::lock_guard lock(tick_mu_);
    tick_busy_ = true;
  }
  pool.post([self = shared_from_this(), executor, &pool, ctx, &clock] {
    if (auto synced = self->sync_all(ctx); !synced)
      base::log::error("Initial Tavrin sync failed", {{"error", synced.error()}});
    {
      std::lock_guard lock(self->tick_mu_);
      self->tick_busy_ = false;
    }
    // A context that ended during the first sync starts no ticker at all.
    if (ctx.done()) return;
    // The ticker starts after the first sync, as the interval counts from its end.
    base::run_every(
        executor, ctx, {.interval = self->interval_},
        [weak = std::weak_ptr<PeerListSyncer>(self), &pool, ctx] {
          if (auto s = weak.lock()) s->on_tick(pool, ctx);
        },
        clock);
  });
}

// Runs on the ticker's side and must not block, so the sync itself goes to the pool. Two ticks
// during one sync set the same flag and lead to one further sync, not two.
void PeerListSyncer::on_tick(base::WorkerPool& pool, const base::Context& ctx) {
  {
    std::lock_guard lock(tick_mu_);
    if (tick_busy_) {
      tick_pending_ = true;
      return;
    }
    tick_busy_ = true;
  }
  pool.post([self = shared_from_this(), ctx] {
    for (;;) {
      if (auto synced = self->sync_all(ctx); !synced)
        base::log::error("Tavrin sync failed", {{"error", synced.error()}});
      std::lock_guard lock(self->tick_mu_);
      // The pending flag is checked and the busy flag dropped under one lock; a tick falling
      // between the two would otherwise be left waiting with no job to serve it.
      if (!self->tick_pending_ || ctx.done()) {
        self->tick_pending_ = false;
        self->tick_busy_ = false;
        return;
      }
      self->tick_pending_ = false;
    }
  });
}

void PeerListSyncer::start_status_report(boost::asio::any_io_executor executor, base::WorkerPool& pool,
                                         const base::Context& ctx, base::Clock& clock) {
  base::run_every(
      executor, ctx, {.interval = kStatusReportInterval},
      [weak = weak_from_this(), &pool, ctx] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->report_mu_);
          // A report still under way is not doubled by the next tick.
          if (self->report_busy_) return;
          self->report_busy_ = true;
        }
        pool.post([self, ctx] {
          (void)self->report_status(ctx);
          std::lock_guard lock(self->report_mu_);
          self->report_busy_ = false;
        });
      },
      clock);
}

base::Result<void> PeerListSyncer::report_status(const base::Context& ctx) {
  auto neighbors = bgp_->list_neighbors(ctx);
  if (!neighbors) return base::fail(neighbors.error());
  for (const auto& n : *neighbors) {
    // The id forms the path of the report, so a neighbour without one cannot be reported.
    if (n.id.empty() || n.peer_type == bgp::kPeerInternal) continue;
    PeerStatus status{.status = n.status,
                      .prefixes_received = n.prefixes_received,
                      .uptime_seconds = n.uptime_seconds,
                      .last_established = n.last_established};
    // A zero time stands for a session that was never established, and is sent as absent instead
    // of as a date.
    if (status.last_established && base::is_zero(*status.last_established)) status.last_established.reset();
    if (auto sent = client_->update_peer_status(ctx, n.id, status); !sent)
      base::log::error("Failed to report status", {{"error", sent.error()}, {"peer", n.neighbor_ip}});
  }
  return {};
}

}  // namespace cvbgp::tavrin
