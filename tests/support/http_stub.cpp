#include "support/http_stub.hpp"

// g++ 12 flags Asio's coroutine frame allocator as a mismatched new/delete (a
// false positive: Asio pairs its own operator new and delete).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/ascii.hpp"

namespace cvbgp::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using base::iequals;

std::string HttpStub::Received::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

struct HttpStub::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string address;
  std::uint16_t port = 0;
  std::unique_ptr<asio::ssl::context> tls;  // null: plain http
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<Received> received;

  Answer answer_for(const Received& r) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      received.push_back(r);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end()) h = it->second;
    }
    if (!h) return {.status = 404, .body = "no stub for " + r.method + " " + r.path};
    return h(r);
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(stream);
  }

  asio::awaitable<void> serve_plain(tcp::socket socket) { co_await serve(socket); }

  template <class Stream>
  asio::awaitable<void> serve(Stream& socket) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      co_await bhttp::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto& req = parser.get();
      Received r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      r.path = r.target.substr(0, r.target.find('?'));
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = req.body();
      Answer a = answer_for(r);
      if (a.stall || a.delay.count() > 0) {
        asio::steady_timer timer(socket.get_executor());
        if (a.stall) {
          timer.expires_at(asio::steady_timer::time_point::max());
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          co_return;
        }
        const auto latest = std::chrono::steady_clock::now() + a.delay;
        while (std::chrono::steady_clock::now() < latest && !(a.released && a.released())) {
          timer.expires_after(
              a.released ? std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), a.delay)
                         : a.delay);
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return;
        }
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(a.status), req.version()};
      bool has_type = false;
      for (const auto& [k, v] : a.headers) {
        res.set(k, v);
        has_type = has_type || iequals(k, "content-type");
      }
      if (!has_type) res.set(bhttp::field::content_type, "application/json");
      res.body() = std::move(a.body);
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) co_return;
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (tls)
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      else
        asio::co_spawn(io, serve_plain(std::move(socket)), asio::detached);
    }
  }
};

HttpStub::HttpStub() : HttpStub("127.0.0.1", 0) {}

HttpStub::HttpStub(const Tls& tls) : HttpStub("127.0.0.1", 0) {
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain_file(tls.cert_file);
  ctx->use_private_key_file(tls.key_file, asio::ssl::context::pem);
  // Set before the first connection: the accept loop reads it on the stub's thread.
  std::promise<void> set;
  asio::post(impl_->io, [&] {
    impl_->tls = std::move(ctx);
    set.set_value();
  });
  set.get_future().wait();
}

HttpStub::HttpStub(const std::string& address, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->address = address;
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpStub::~HttpStub() {
  impl_->io.stop();
  impl_->thread.join();
}

void HttpStub::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), Handler([answer](const Received&) { return answer; }));
}

void HttpStub::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

std::uint16_t HttpStub::port() const { return impl_->port; }

std::string HttpStub::url(std::string_view path) const {
  return (impl_->tls ? "https://" : "http://") + impl_->address + ":" + std::to_string(port()) + std::string(path);
}

std::vector<HttpStub::Received> HttpStub::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::size_t HttpStub::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      impl_->received, [&](const Received& r) { return r.method == method && r.path == path; }));
}

}  // namespace cvbgp::test
