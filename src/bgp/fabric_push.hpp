// Sending FabricConfig records to edges: fire and forget on a worker pool,
// never on an I/O thread. The edge's secret goes only into its header, never
// into a log line.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/worker_pool.hpp"
#include "bgp/fabric_push_plan.hpp"
#include "http/client.hpp"

namespace cvbgp::bgp {

inline constexpr std::chrono::seconds kFabricPushTimeout{15};

// POSTs one record to <api_url>/api/fabric-config and logs the outcome.
// Blocks for at most kFabricPushTimeout; no retry.
void send_fabric_config(http::HttpClient& client, const FabricPush& push);

// One lane per edge address: a lane sends one record at a time and keeps only
// the newest one waiting. Two rebuilds close together can then never reach an
// edge in the wrong order and leave it with the older record.
class FabricPusher : public std::enable_shared_from_this<FabricPusher> {
 public:
  // The caller keeps `pool` alive; once it is gone, pushes are dropped.
  FabricPusher(std::weak_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client);

  // Queues each push on its edge's lane and returns at once.
  void push(std::vector<FabricPush> pushes);

 private:
  struct Lane {
    std::optional<FabricPush> next;
  };
  void drain(const std::string& url);

  // Not owned: a job may hold the last reference to this object, and a pool
  // can't be destroyed from one of its own threads.
  std::weak_ptr<base::WorkerPool> pool_;
  std::shared_ptr<http::HttpClient> client_;
  std::mutex mu_;
  std::map<std::string, Lane> lanes_;  // by api_url; a lane exists while its job runs
};

}  // namespace cvbgp::bgp
