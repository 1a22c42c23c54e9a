// The control-plane syncer: polls each POP's document version and, when it
// differs from the one last applied, fetches the document and hands its
// customers, policy and waves to the appliers. Keeps a status per POP, in
// memory only.
//
// Passes block on the control plane and the edges: run_pass() and
// forced_pass() are called on a worker pool, and start() hands its passes to
// one. Whole passes never overlap: a timer pass and a forced one take turns,
// so two applies of one POP never interleave.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "controlplane/appliers.hpp"
#include "controlplane/document_source.hpp"
#include "controlplane/wave_applier.hpp"

namespace cvbgp::controlplane {

inline constexpr std::chrono::seconds kDefaultPollInterval{60};

struct PopStatus {
  std::string version;  // last seen unchanged or last applied; empty before and after a forced sync
  base::Time last_sync = base::zero_time();    // end of the last attempt
  base::Time last_change = base::zero_time();  // the last apply; zero before the first
  std::int64_t customers = 0;                  // of the last applied document
  std::string last_error;                      // of the last attempt; cleared by a success

  friend bool operator==(const PopStatus&, const PopStatus&) = default;
};

// "version", "last_sync", "last_change", "customers", "last_error" (left out when empty).
void to_json(base::Json& j, const PopStatus& s);

class Syncer {
 public:
  struct Deps {
    std::shared_ptr<const DocumentSource> source;
    // The appliers outlive the syncer.
    Applier* applier = nullptr;
    PolicyApplier* policy = nullptr;  // null: policies are not applied
    WaveApplier* waves = nullptr;     // null: waves are not applied
    PopLister pops;
    std::chrono::steady_clock::duration interval = kDefaultPollInterval;  // not positive: 60 s
    base::Clock* clock = nullptr;                                          // null: the real one
  };
  explicit Syncer(Deps deps);

  // A pass at once, then one an interval after each pass ends, until `ctx`
  // ends ("Control-plane sync stopped"). Passes that fall due while one runs
  // do not queue up. The loop keeps `self` alive; `pool` outlives it.
  static void start(std::shared_ptr<Syncer> self, boost::asio::any_io_executor executor, base::WorkerPool& pool,
                    const base::Context& ctx);

  // One pass over every POP of the lister, in its order; a POP's failure is
  // logged ("Control-plane sync failed") and recorded, and the pass goes on.
  void run_pass(const base::Context& ctx);
  // Forgets the remembered versions once it is this pass's turn, then runs
  // it: every POP is fetched and applied again. A forced pass asked for while
  // another one waits for its turn joins that one.
  void forced_pass(const base::Context& ctx);
  // Forgets every remembered version; syncs nothing by itself.
  void force_sync();
  std::map<std::string, PopStatus> status() const;

  std::chrono::steady_clock::duration interval() const { return deps_.interval; }

 private:
  void pass_locked(const base::Context& ctx);
  base::Result<void> sync_pop(const base::Context& ctx, const std::string& pop);
  base::Result<void> record_failure(const std::string& pop, base::Error error);

  Deps deps_;
  std::mutex run_mu_;  // held for a whole pass

  mutable std::mutex mu_;  // `status_` and `forced_waiting_`; never held across a request or an apply
  std::map<std::string, PopStatus> status_;
  bool forced_waiting_ = false;
};

}  // namespace cvbgp::controlplane
