// The "peers.status" summary: every 5 s while anyone is connected, the
// neighbour list with the counts of established and other sessions.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "api/hub/hub.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"

namespace cvbgp::api {

// Where the neighbour list comes from: a JSON array of neighbour records,
// each with its `status`. Blocking; called on the worker pool.
class PeerStatusSource {
 public:
  virtual ~PeerStatusSource() = default;
  virtual base::Result<base::Json> list_neighbors(const base::Context& ctx) = 0;
};

// {peers, total, established, down}: a session counts as established only
// with the status exactly "established".
base::Json peer_status_summary(const base::Json& peers);

class PeerBroadcaster {
 public:
  PeerBroadcaster(WSHub& hub, PeerStatusSource& source, base::WorkerPool& pool)
      : hub_(hub), source_(source), pool_(pool) {}

  // One tick: nothing without clients; a failed listing sends nothing.
  boost::asio::awaitable<void> tick(const base::Context& ctx);
  // Ticks every `interval` until `ctx` ends.
  boost::asio::awaitable<void> run(base::Context ctx, std::chrono::milliseconds interval = std::chrono::seconds(5));

 private:
  WSHub& hub_;
  PeerStatusSource& source_;
  base::WorkerPool& pool_;
};

}  // namespace cvbgp::api
