// Serves a router on 127.0.0.1 (a free port) from two threads for the life of
// the object. Header-only; the test links cvbgp_http.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/server.hpp"

namespace cvbgp::test {

class RunningHttpServer {
 public:
  explicit RunningHttpServer(const http::Router& router, http::ServerOptions options = {}, int threads = 2)
      : work_(io_.get_executor()), server_(io_.get_executor(), router, options) {
    if (auto r = server_.bind("127.0.0.1:0"); !r) throw std::runtime_error(r.error().message());
    boost::asio::co_spawn(
        io_, [this]() -> boost::asio::awaitable<void> { (void)co_await server_.serve(); }, boost::asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~RunningHttpServer() { stop(); }

  // Stops serving and joins the threads; the context stays, so objects that
  // hold its executor can still be destroyed safely afterwards.
  void stop() {
    server_.stop();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  std::uint16_t port() const { return server_.local_endpoint().port(); }
  http::Server& server() { return server_; }
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  http::Server server_;
  std::vector<std::thread> threads_;
};

}  // namespace cvbgp::test
