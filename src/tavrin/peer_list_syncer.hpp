// The legacy full sync: fetches Tavrin's whole peer list and reconciles the
// BGP server's neighbours, per-peer prefixes and customer filters with it,
// and reports each session's state back. It answers only for the addresses
// it put into the BGP server itself (the known set); every other neighbour
// is left alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "bgp/operator.hpp"
#include "tavrin/client.hpp"
#include "tavrin/syncer.hpp"

namespace cvbgp::tavrin {

inline constexpr std::chrono::seconds kDefaultSyncInterval{60};
inline constexpr std::chrono::seconds kStatusReportInterval{30};

class PeerListSyncer final : public Syncer, public std::enable_shared_from_this<PeerListSyncer> {
 public:
  // An interval of zero or less runs every 60 s.
  PeerListSyncer(std::shared_ptr<bgp::Operator> bgp, std::shared_ptr<const Client> client,
                 std::chrono::steady_clock::duration interval);

  // One reconciliation at a time: a call made while another runs waits for
  // it; calls made while one already waits join that one and share its
  // result. Fails only when the peer list cannot be fetched or decoded.
  base::Result<void> sync_all(const base::Context& ctx) override;

  // Syncs at once on `pool`, then every interval until `ctx` ends. A tick
  // that falls while a sync runs waits, at most one, and starts the next
  // sync as soon as that one ends.
  void start(boost::asio::any_io_executor executor, base::WorkerPool& pool, const base::Context& ctx,
             base::Clock& clock = base::Clock::real());
  // Reports every non-internal neighbour with an id every 30 s, on `pool`.
  void start_status_report(boost::asio::any_io_executor executor, base::WorkerPool& pool, const base::Context& ctx,
                           base::Clock& clock = base::Clock::real());

  // Fails only when the neighbour list cannot be read; one neighbour's
  // failed report is logged and the rest still go.
  base::Result<void> report_status(const base::Context& ctx);

  std::chrono::steady_clock::duration interval() const { return interval_; }
  // The addresses this syncer answers for, for tests.
  std::set<std::string> known_peers() const;
  // Callers blocked behind a running sync, for tests.
  std::size_t waiting_callers() const;

 private:
  struct Pending;

  base::Result<void> reconcile(const base::Context& ctx);
  base::Result<void> run_exclusive(std::unique_lock<std::mutex>& lock, const base::Context& ctx);
  void on_tick(base::WorkerPool& pool, const base::Context& ctx);

  const std::shared_ptr<bgp::Operator> bgp_;
  const std::shared_ptr<const Client> client_;
  const std::chrono::steady_clock::duration interval_;

  // Guards running_ and waiting_; the known set is touched only by the one
  // reconcile() that running_ admits.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  std::shared_ptr<Pending> waiting_;
  std::size_t waiters_ = 0;
  std::set<std::string> known_;

  // The loop's ticks.
  std::mutex tick_mu_;
  bool tick_busy_ = false;
  bool tick_pending_ = false;
  std::mutex report_mu_;
  bool report_busy_ = false;
  base::Context::Registration stopped_log_;
};

}  // namespace cvbgp::tavrin
