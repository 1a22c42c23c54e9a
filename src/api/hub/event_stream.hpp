// The admin server's side of the live event stream: the hub of the connected
// consoles, the one broadcast every area is given, and the "peers.status"
// summary sent while anyone is connected.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/hub/hub.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "bgp/operator.hpp"

namespace cvbgp::api::hub {

class EventStream {
 public:
  struct Deps {
    std::shared_ptr<bgp::Operator> bgp;  // the neighbour list of "peers.status"
    base::WorkerPool& pool;              // the listing waits on the BGP server's lock
  };
  explicit EventStream(Deps deps) : deps_(std::move(deps)) {}
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The clients; "/ws" adds them.
  WSHub& clients() { return hub_; }
  const WSHub& clients() const { return hub_; }

  // Sends an event to every client; safe from any thread.
  void broadcast(std::string type, base::Json data);

  // "peers.status" every `interval` while clients are connected, until `ctx`
  // ends. `this` must outlive the task.
  boost::asio::awaitable<void> run_peer_broadcaster(base::Context ctx,
                                                    std::chrono::milliseconds interval = std::chrono::seconds(5));

 private:
  Deps deps_;
  WSHub hub_;
};

}  // namespace cvbgp::api::hub
