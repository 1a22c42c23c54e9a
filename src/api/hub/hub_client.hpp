// One connected console: its queue of encoded events (at most 256; a client
// that falls that far behind is dropped) and the two pumps of its connection.
// The write pump alone writes the connection, the read pump alone reads it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/websocket.hpp"

namespace cvbgp::api {

class WSHub;

class WSClient : public std::enable_shared_from_this<WSClient> {
 public:
  static constexpr std::size_t kQueueCapacity = 256;

  // `executor`: the connection's strand. `conn` may be null for a client
  // whose queue alone matters. `session`: the fingerprint of the sign-in
  // session that opened it, empty for an admin key.
  WSClient(boost::asio::any_io_executor executor, std::shared_ptr<http::WebSocket> conn,
           std::size_t capacity = kQueueCapacity, std::string session = {});

  const std::string& session() const { return session_; }

  enum class Offer { queued, full, closed };
  // Queues without waiting. Thread-safe.
  Offer offer(std::shared_ptr<const std::string> message);
  // Closes the queue (the write pump ends) and the connection (the read pump
  // ends). Thread-safe; later calls do nothing.
  void close();
  std::size_t queued() const;

  // Sends queued events and a ping every `ping_interval`; on its end the
  // client leaves the hub.
  boost::asio::awaitable<void> write_pump(WSHub& hub, std::chrono::milliseconds ping_interval);
  // Reads and drops incoming messages until a read fails (close, a message
  // over the size limit, no pong in time), then the client leaves the hub.
  boost::asio::awaitable<void> read_pump(WSHub& hub);

 private:
  void wake_locked();

  std::shared_ptr<http::WebSocket> conn_;
  std::size_t capacity_;
  const std::string session_;
  boost::asio::steady_timer wake_;  // the write pump sleeps on it
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool closed_ = false;
  bool waiting_ = false;
};

}  // namespace cvbgp::api
