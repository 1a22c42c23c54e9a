#include "routers/router_lanes.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cvbgp::routers {

struct RouterLanes::Waiter {
  explicit Waiter(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
  boost::asio::steady_timer timer;
  bool granted = false;  // under mu_
};

RouterLanes::Held RouterLanes::hold(const std::string& router_id) {
  return Held(static_cast<void*>(this), [this, router_id](void*) { release(router_id); });
}

boost::asio::awaitable<RouterLanes::Held> RouterLanes::acquire(std::string router_id, Clock::time_point deadline) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex);
  {
    std::lock_guard lock(mu_);
    auto& q = queues_[router_id];
    if (q.busy < per_router_) {
      ++q.busy;
      waiter.reset();
    } else {
      q.waiting.push_back(waiter);
    }
  }
  if (!waiter) co_return hold(router_id);

  // Woken by release() cancelling the timer, or by the deadline. The wait is
  // cut in slices so that a grant can never be missed for long.
  while (true) {
    const auto now = Clock::now();
    waiter->timer.expires_at(std::min(deadline, now + std::chrono::seconds(1)));
    boost::system::error_code ec;
    {
      std::lock_guard lock(mu_);
      if (waiter->granted) co_return hold(router_id);
    }
    co_await waiter->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    std::lock_guard lock(mu_);
    if (waiter->granted) co_return hold(router_id);
    if (Clock::now() < deadline) continue;
    if (auto it = queues_.find(router_id); it != queues_.end()) {
      std::erase_if(it->second.waiting, [&](const std::weak_ptr<Waiter>& w) { return w.lock() == waiter; });
      if (it->second.busy == 0 && it->second.waiting.empty()) queues_.erase(it);
    }
    co_return nullptr;
  }
}

void RouterLanes::release(const std::string& router_id) {
  std::lock_guard lock(mu_);
  auto it = queues_.find(router_id);
  if (it == queues_.end()) return;
  auto& q = it->second;
  // The lane passes to the first waiter still there; its count stays.
  while (!q.waiting.empty()) {
    auto next = q.waiting.front().lock();
    q.waiting.pop_front();
    if (!next) continue;
    next->granted = true;
    boost::asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
    return;
  }
  if (--q.busy == 0) queues_.erase(it);
}

std::size_t RouterLanes::busy(std::string_view router_id) const {
  std::lock_guard lock(mu_);
  auto it = queues_.find(router_id);
  return it == queues_.end() ? 0 : it->second.busy;
}

std::size_t RouterLanes::waiting(std::string_view router_id) const {
  std::lock_guard lock(mu_);
  auto it = queues_.find(router_id);
  return it == queues_.end() ? 0 : it->second.waiting.size();
}

}  // namespace cvbgp::routers
