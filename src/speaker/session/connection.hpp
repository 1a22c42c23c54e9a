// One TCP connection of a session: frames and decodes what arrives, queues
// what is sent. Lives on its session's strand; every callback comes there.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "speaker/codec/message.hpp"

namespace cvbgp::speaker::session {

// The connection broke or the peer closed it.
struct TransportError {
  std::string reason;
};

// A received message, a NOTIFICATION this side must send for what arrived
// (a decode error), or the end of the connection.
using Incoming = std::variant<Message, Notification, TransportError>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  // Called on the strand. `Message` values may point into the receive
  // buffer: they are valid only during the call.
  using Deliver = std::function<void(Connection&, Incoming)>;

  Connection(Socket socket, bool outgoing);
  ~Connection();

  // Starts reading. Nothing is delivered after close().
  void start(Deliver deliver);
  void send(std::vector<std::uint8_t> bytes);
  // Sends what is queued, then closes (at the latest after two seconds).
  void close_after_flush();
  void close();
  // Runs `then` once the connection is closed (at once when it is).
  void when_closed(std::function<void()> then);

  void set_codec_options(const CodecOptions& options) { options_ = options; }
  // Reading pauses while `open` says no (asked on the strand before each
  // read), so that a receiver that is behind slows the peer through TCP.
  void set_read_gate(std::function<bool()> open) { read_gate_ = std::move(open); }
  bool outgoing() const { return outgoing_; }
  std::uint64_t id() const { return id_; }
  const boost::asio::ip::tcp::endpoint& remote() const { return remote_; }
  const boost::asio::ip::tcp::endpoint& local() const { return local_; }
  // Keeps `counter` at the bytes queued and not yet written; `drained` runs
  // (on the strand) when they fall below half of `high_water` after having
  // been above it.
  void watch_backlog(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t high_water,
                     std::function<void()> drained);

 private:
  boost::asio::awaitable<void> read_loop();
  void write_next();
  void note_written();

  Socket socket_;
  boost::asio::steady_timer linger_;
  boost::asio::steady_timer gate_timer_;
  const bool outgoing_;
  const std::uint64_t id_;
  boost::asio::ip::tcp::endpoint remote_;
  boost::asio::ip::tcp::endpoint local_;
  std::size_t queued_bytes_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> backlog_;
  std::size_t high_water_ = 0;
  std::function<void()> drained_;
  bool above_high_water_ = false;
  CodecOptions options_;
  Deliver deliver_;
  std::function<bool()> read_gate_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::vector<boost::asio::const_buffer> writing_now_;  // the part of `queue_` being written
  std::vector<std::function<void()>> on_closed_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace cvbgp::speaker::session
