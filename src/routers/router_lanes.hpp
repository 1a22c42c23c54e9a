// At most a few pool threads work for one router at a time. Further requests
// for that router wait in its own queue on their connection's executor,
// holding no pool thread, so a router that never answers cannot take the
// pool from the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace cvbgp::routers {

class RouterLanes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kPerRouter = 4;

  explicit RouterLanes(std::size_t per_router = kPerRouter) : per_router_(per_router) {}
  RouterLanes(const RouterLanes&) = delete;
  RouterLanes& operator=(const RouterLanes&) = delete;

  // Frees its lane when the last copy goes.
  using Held = std::shared_ptr<void>;

  // Waits for a free lane of `router_id`, in arrival order, until `deadline`;
  // null when the deadline came first. Call from a coroutine on a strand.
  boost::asio::awaitable<Held> acquire(std::string router_id, Clock::time_point deadline);

  // Requests working for `router_id` now, and waiting for it.
  std::size_t busy(std::string_view router_id) const;
  std::size_t waiting(std::string_view router_id) const;

 private:
  struct Waiter;
  struct Queue {
    std::size_t busy = 0;
    std::deque<std::weak_ptr<Waiter>> waiting;
  };

  Held hold(const std::string& router_id);
  void release(const std::string& router_id);

  std::size_t per_router_;
  mutable std::mutex mu_;
  std::map<std::string, Queue, std::less<>> queues_;
};

}  // namespace cvbgp::routers
