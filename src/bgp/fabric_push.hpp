// Sending FabricConfig records to edges on a worker pool, never on an I/O
// thread. A push the edge does not answer is tried again with a growing wait
// until it gives any HTTP answer. The edge's secret goes only into its
// header, never into a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/worker_pool.hpp"
#include "bgp/fabric_push_plan.hpp"
#include "http/client.hpp"

namespace cvbgp::bgp {

inline constexpr std::chrono::seconds kFabricPushTimeout{15};
inline constexpr std::chrono::seconds kFabricRetryFirst{5};
inline constexpr std::chrono::seconds kFabricRetryMost{60};

// How one push ended: any HTTP answer, whatever its status; none (the edge
// is down, unreachable or too slow); or no request at all, the address being
// unusable.
enum class FabricPushOutcome { answered, unanswered, unusable };

// POSTs one record to <api_url>/api/fabric-config and logs the outcome.
// Blocks for at most kFabricPushTimeout; no retry.
FabricPushOutcome send_fabric_config(http::HttpClient& client, const FabricPush& push);

// The wait before the next retry after a wait of `previous` (zero before the
// first retry): 5 s, doubling, at most 60 s.
std::chrono::steady_clock::duration next_fabric_retry(std::chrono::steady_clock::duration previous);

// One lane per edge address: a lane sends one record at a time and keeps only
// the newest one waiting. Two rebuilds close together can then never reach an
// edge in the wrong order and leave it with the older record. An unanswered
// record waits on the lane for its retry; a newer one replaces it and goes at
// once, starting the waits again from the first.
class FabricPusher : public std::enable_shared_from_this<FabricPusher> {
 public:
  // The caller keeps `pool` alive; once it is gone, pushes are dropped. The
  // retries wait on `clock`, which must outlive the pool.
  FabricPusher(std::weak_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client,
               base::Clock& clock = base::Clock::real());

  // One round: a push for each edge that has an API address. Queues each on
  // its edge's lane and returns at once; a retry still waiting for an address
  // the round leaves out is dropped.
  void push(std::vector<FabricPush> pushes);

 private:
  struct Lane {
    std::optional<FabricPush> next;               // the newest record not yet answered
    bool sending = false;                         // a drain job runs
    std::uint64_t wait = 0;                       // the armed retry's number; 0: none
    std::chrono::steady_clock::duration delay{};  // the last retry wait; zero before the first
    std::uint64_t round = 0;                      // the last round that pushed here
  };
  void drain(const std::string& url);
  void start_drain(const std::string& url);
  void arm_retry(const std::string& url, std::uint64_t wait, std::chrono::steady_clock::duration delay);
  void retry(const std::string& url, std::uint64_t wait);

  // Not owned: a job may hold the last reference to this object, and a pool
  // can't be destroyed from one of its own threads.
  std::weak_ptr<base::WorkerPool> pool_;
  std::shared_ptr<http::HttpClient> client_;
  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Lane> lanes_;  // by api_url; a lane exists while it sends or waits
  std::uint64_t rounds_ = 0;           // under mu_
  std::uint64_t waits_ = 0;            // under mu_
};

}  // namespace cvbgp::bgp
