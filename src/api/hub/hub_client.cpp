/*
 * Queues encoded events for one connection and sends them from a coroutine. Offers and closes
 * change the queue under the mutex; the write pump takes one message at a time, sends it outside
 * the lock and sleeps on a timer when nothing is queued. Whichever pump ends first removes the
 * client from the hub, which closes it and so ends the other.
 */
#include "api/hub/hub_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/hub/hub.hpp"

namespace cvbgp::api {

using Clock = std::chrono::steady_clock;

WSClient::WSClient(boost::asio::any_io_executor executor, std::shared_ptr<http::WebSocket> conn, std::size_t capacity,
                   std::string session)
    : conn_(std::move(conn)), capacity_(capacity), session_(std::move(session)), wake_(std::move(executor)) {}

// Call with the mutex held. Clearing the flag means one cancel per sleep, however many offers
// follow.
void WSClient::wake_locked() {
  if (!waiting_) return;
  waiting_ = false;
  // The timer belongs to the connection's strand.
  boost::asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

WSClient::Offer WSClient::offer(std::shared_ptr<const std::string> message) {
  std::lock_guard lock(mutex_);
  if (closed_) return Offer::closed;
  if (queue_.size() >= capacity_) return Offer::full;
  queue_.push_back(std::move(message));
  wake_locked();
  return Offer::queued;
}

void WSClient::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queue_.clear();
    wake_locked();
  }
  if (conn_) conn_->abort();
}

std::size_t WSClient::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

boost::asio::awaitable<void> WSClient::write_pump(WSHub& hub, std::chrono::milliseconds ping_interval) {
  auto self = shared_from_this();
  auto next_ping = Clock::now() + ping_interval;
  while (true) {
    std::shared_ptr<const std::string> message;
    bool closed = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        message = std::move(queue_.front());
        queue_.pop_front();
      } else if (closed_) {
        closed = true;
      } else {
        // The pump keeps the strand until its wait has begun, so a cancel posted right after this
        // unlock cannot run too early and be lost.
        waiting_ = true;
      }
    }
    if (message) {
      if (!co_await conn_->write_text(*message)) break;
      continue;
    }
    if (closed) {
      co_await conn_->close();
      break;
    }
    wake_.expires_at(next_ping);
    auto [ec] = co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    {
      std::lock_guard lock(mutex_);
      waiting_ = false;
    }
    // An error means an offer or a close woke the pump, so the ping time stands: with a 30 s
    // interval, a wake at 45 s leaves the next ping at 60 s.
    if (!ec) {
      next_ping += ping_interval;
      if (!co_await conn_->ping()) break;
    }
  }
  hub.remove_client(self);
}

boost::asio::awaitable<void> WSClient::read_pump(WSHub& hub) {
  auto self = shared_from_this();
  while (true) {
    auto message = co_await conn_->read();
    if (!message) break;
  }
  hub.remove_client(self);
}

}  // namespace cvbgp::api
