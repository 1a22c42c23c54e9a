#include "support/fake_irrd.hpp"

// g++ 12 flags Asio's coroutine frame allocator as a mismatched new/delete (a
// false positive: Asio pairs its own operator new and delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace cvbgp::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct FakeIrrd::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::string host;
  bool holding = false;
  // Cancelled by release(); held replies wait on it.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, std::string> replies;
  std::set<std::string> stalls;
  std::string fallback = "D\n";
  std::vector<std::string> lines;

  // nullopt: stall.
  std::optional<std::string> reply_for(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    if (stalls.contains(line)) return std::nullopt;
    if (line == "!!") return std::string();
    auto it = replies.find(line);
    return it != replies.end() ? it->second : fallback;
  }

  bool is_holding() {
    std::lock_guard lock(mutex);
    return holding;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    asio::streambuf buffer;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = co_await asio::async_read_until(socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n - 1);
      buffer.consume(n);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto reply = reply_for(line);
      if (!reply) {
        asio::steady_timer timer(socket.get_executor(), asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      if (reply->empty()) continue;
      if (is_holding()) co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await asio::async_write(socket, asio::buffer(*reply), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

FakeIrrd::FakeIrrd(const std::string& host) : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
  tcp::endpoint ep(asio::ip::make_address(host), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // A daemon started later must not inherit the listener and keep it open.
  ::fcntl(impl_->acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

FakeIrrd::~FakeIrrd() {
  impl_->io.stop();
  impl_->thread.join();
  // At once, so that a client dialling after the fake is gone is refused.
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void FakeIrrd::on(std::string query, std::string reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->replies[std::move(query)] = std::move(reply);
}

void FakeIrrd::stall_on(std::string query) {
  std::lock_guard lock(impl_->mutex);
  impl_->stalls.insert(std::move(query));
}

void FakeIrrd::hold() {
  std::lock_guard lock(impl_->mutex);
  impl_->holding = true;
}

void FakeIrrd::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = false;
  }
  asio::post(impl_->io, [this] { impl_->gate.cancel(); });
}

void FakeIrrd::set_default(std::string reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(reply);
}

std::string FakeIrrd::data(std::string_view text) {
  std::string body = std::string(text) + "\n";
  return "A" + std::to_string(body.size()) + "\n" + body + "C\n";
}

std::string FakeIrrd::address() const { return impl_->host + ":" + std::to_string(impl_->port); }

std::vector<std::string> FakeIrrd::lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

}  // namespace cvbgp::test
