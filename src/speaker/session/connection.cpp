#include "speaker/session/connection.hpp"

#include <atomic>
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace cvbgp::speaker::session {

namespace {
std::atomic<std::uint64_t> next_id{1};
// Room for several maximum-size messages: one read takes what a busy peer
// sent since the last one.
constexpr std::size_t kReadBufferSize = 4 * kMaxExtendedMessageSize;
// How often a closed read gate is looked at again.
constexpr auto kGateRecheck = std::chrono::milliseconds(1);
// The most one write takes from the send queue.
constexpr std::size_t kMaxWriteBuffers = 64;
constexpr std::size_t kMaxWriteBytes = 4u << 20;
}

Connection::Connection(Socket socket, bool outgoing)
    : socket_(std::move(socket)),
      linger_(socket_.get_executor()),
      gate_timer_(socket_.get_executor()),
      outgoing_(outgoing), id_(next_id++) {
  boost::system::error_code ec;
  remote_ = socket_.remote_endpoint(ec);
  local_ = socket_.local_endpoint(ec);
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ec);
}

Connection::~Connection() {
  boost::system::error_code ec;
  socket_.close(ec);
}

void Connection::start(Deliver deliver) {
  deliver_ = std::move(deliver);
  boost::asio::co_spawn(
      socket_.get_executor(), [self = shared_from_this()] { return self->read_loop(); }, boost::asio::detached);
}

boost::asio::awaitable<void> Connection::read_loop() {
  auto self = shared_from_this();
  // Many messages arrive per read; they decode in place, so the buffer holds
  // at least one whole message of the largest size past its unread start.
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  std::size_t start = 0;  // first byte not yet delivered
  std::size_t end = 0;    // one past the last byte read
  boost::system::error_code ec;
  auto fail = [&](Incoming what) {
    if (!closed_ && !closing_ && deliver_) deliver_(*this, std::move(what));
  };
  for (;;) {
    // Deliver every whole message already read.
    while (end - start >= kHeaderSize) {
      auto header = read_header(std::span(buffer.data() + start, kHeaderSize), options_.max_message_size);
      if (!header || !*header) {
        fail(header ? Notification::make(ErrorCode::message_header, header_error::kBadMessageLength)
                    : header.error());
        co_return;
      }
      std::size_t length = (*header)->length;
      if (end - start < length) break;
      if (closed_ || closing_) co_return;
      auto message = decode_message(std::span(buffer.data() + start, length), options_);
      if (!message) {
        fail(message.error());
        co_return;
      }
      start += length;
      deliver_(*this, std::move(*message));
    }
    if (closed_ || closing_) co_return;
    if (start == end) {
      start = end = 0;
    } else if (buffer.size() - start < kMaxExtendedMessageSize) {
      std::memmove(buffer.data(), buffer.data() + start, end - start);
      end -= start;
      start = 0;
    }
    while (read_gate_ && !read_gate_()) {
      // The receiver is behind: leave the rest in the socket, so that TCP
      // slows the peer down instead of our memory growing.
      gate_timer_.expires_after(kGateRecheck);
      co_await gate_timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (closed_ || closing_) co_return;
    }
    std::size_t n = co_await socket_.async_read_some(boost::asio::buffer(buffer.data() + end, buffer.size() - end),
                                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) {
      fail(TransportError{ec == boost::asio::error::eof ? "connection closed by peer" : ec.message()});
      co_return;
    }
    end += n;
  }
}

void Connection::send(std::vector<std::uint8_t> bytes) {
  if (closed_ || closing_) return;
  queued_bytes_ += bytes.size();
  if (backlog_) *backlog_ = queued_bytes_;
  if (high_water_ && queued_bytes_ > high_water_) above_high_water_ = true;
  queue_.push_back(std::move(bytes));
  if (!writing_) write_next();
}

void Connection::watch_backlog(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t high_water,
                               std::function<void()> drained) {
  backlog_ = std::move(counter);
  if (backlog_) *backlog_ = queued_bytes_;
  high_water_ = high_water;
  drained_ = std::move(drained);
}

void Connection::note_written() {
  if (backlog_) *backlog_ = queued_bytes_;
  if (above_high_water_ && queued_bytes_ < high_water_ / 2) {
    above_high_water_ = false;
    if (drained_) drained_();
  }
}

void Connection::write_next() {
  if (queue_.empty() || closed_) {
    writing_ = false;
    if (closing_) close();
    return;
  }
  writing_ = true;
  // Everything queued goes in one write (up to a bound), not one per message.
  writing_now_.clear();
  std::size_t bytes = 0;
  for (const auto& q : queue_) {
    if (writing_now_.size() == kMaxWriteBuffers || (bytes > 0 && bytes + q.size() > kMaxWriteBytes)) break;
    writing_now_.emplace_back(q.data(), q.size());
    bytes += q.size();
  }
  boost::asio::async_write(
      socket_, writing_now_,
      [self = shared_from_this(), count = writing_now_.size(), bytes](boost::system::error_code ec, std::size_t) {
        if (self->closed_) return;
        self->queued_bytes_ -= bytes;
        self->queue_.erase(self->queue_.begin(), self->queue_.begin() + static_cast<std::ptrdiff_t>(count));
        self->note_written();
        if (ec) {
          self->queue_.clear();
          self->queued_bytes_ = 0;
          self->writing_ = false;
          // The reader reports the broken connection.
          if (self->closing_) self->close();
          return;
        }
        self->write_next();
      });
}

void Connection::close_after_flush() {
  if (closed_ || closing_) return;
  closing_ = true;
  if (!writing_) {
    close();
    return;
  }
  linger_.expires_after(std::chrono::seconds(2));
  linger_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->close();
  });
}

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  linger_.cancel();
  gate_timer_.cancel();
  boost::system::error_code ec;
  socket_.shutdown(Socket::shutdown_both, ec);
  socket_.close(ec);
  auto waiting = std::move(on_closed_);
  for (auto& then : waiting) boost::asio::post(socket_.get_executor(), std::move(then));
}

void Connection::when_closed(std::function<void()> then) {
  if (closed_)
    boost::asio::post(socket_.get_executor(), std::move(then));
  else
    on_closed_.push_back(std::move(then));
}

}  // namespace cvbgp::speaker::session
