// Sending FabricConfig records to edges: fire and forget, one detached job
// per edge on a worker pool, never on an I/O thread. The edge's secret goes
// only into its header, never into a log line.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "base/worker_pool.hpp"
#include "bgp/fabric_push_plan.hpp"
#include "http/client.hpp"

namespace cvbgp::bgp {

inline constexpr std::chrono::seconds kFabricPushTimeout{15};

// POSTs one record to <api_url>/api/fabric-config and logs the outcome.
// Blocks for at most kFabricPushTimeout; no retry.
void send_fabric_config(http::HttpClient& client, const FabricPush& push);

// Starts one job per push and returns at once.
void start_fabric_pushes(base::WorkerPool& pool, std::shared_ptr<http::HttpClient> client,
                         std::vector<FabricPush> pushes);

}  // namespace cvbgp::bgp
