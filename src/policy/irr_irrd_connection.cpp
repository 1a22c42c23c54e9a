#include "policy/irr_irrd_connection.hpp"

#include <array>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>


namespace cvbgp::policy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct IrrdConnection::Impl final : IrrdReplySource {
  asio::io_context io;
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  std::string buffer;  // bytes read past the last line
  Clock::time_point deadline;
  base::Context ctx;
  bool broken = false;
  // Last: unregistered before the socket goes. Held by pointer because the
  // registration can only be built in place.
  std::unique_ptr<base::Context::Registration> on_cancel;

  explicit Impl(base::Context c) : ctx(std::move(c)) {}

  Clock::time_point bounded(Clock::time_point t) const {
    auto d = ctx.deadline();
    return d && *d < t ? *d : t;
  }

  // Runs the started operation until its handler set `done` or the deadline
  // passed; then cancels it and lets its handler finish.
  bool wait(const bool& done) {
    io.restart();
    if (deadline == Clock::time_point::max())
      io.run();
    else
      io.run_until(deadline);
    if (done) return true;
    boost::system::error_code ignored;
    resolver.cancel();
    socket.cancel(ignored);
    io.restart();
    io.run();
    return false;
  }

  base::Error failure(const boost::system::error_code& ec, bool in_time) {
    broken = true;
    if (ctx.cancelled()) return base::Error("cancelled");
    if (!in_time || ctx.done()) return base::Error("i/o timeout");
    return base::Error(ec.message());
  }

  base::Result<void> write(std::string_view bytes) {
    if (broken) return base::fail("connection unusable after an earlier failure");
    bool done = false;
    boost::system::error_code ec;
    asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    bool in_time = wait(done);
    if (!in_time || ec) return base::fail(failure(ec, in_time));
    return {};
  }

  base::Result<void> read_more() {
    std::array<char, 16 * 1024> chunk;
    bool done = false;
    boost::system::error_code ec;
    std::size_t got = 0;
    socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t n) {
      ec = e;
      got = n;
      done = true;
    });
    bool in_time = wait(done);
    if (!in_time || ec) return base::fail(failure(ec, in_time));
    buffer.append(chunk.data(), got);
    return {};
  }

  void mark_broken() override { broken = true; }

  base::Result<std::string> read_line() override {
    for (;;) {
      if (auto at = buffer.find('\n'); at != std::string::npos) {
        std::string line = buffer.substr(0, at);
        buffer.erase(0, at + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return line;
      }
      if (buffer.size() > kIrrdMaxLineBytes) {
        broken = true;
        return base::fail("irrd reply line longer than {} bytes", kIrrdMaxLineBytes);
      }
      if (auto r = read_more(); !r) return base::fail(r.error());
    }
  }

  base::Result<std::string> read_exactly(std::size_t n) override {
    std::string data;
    std::size_t from_buffer = std::min(n, buffer.size());
    data.assign(buffer, 0, from_buffer);
    buffer.erase(0, from_buffer);
    if (data.size() == n) return data;
    std::size_t have = data.size();
    data.resize(n);
    bool done = false;
    boost::system::error_code ec;
    asio::async_read(socket, asio::buffer(data.data() + have, n - have), [&](boost::system::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    bool in_time = wait(done);
    if (!in_time || ec) return base::fail(failure(ec, in_time));
    return data;
  }
};

IrrdConnection::IrrdConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
IrrdConnection::~IrrdConnection() = default;

base::Result<std::unique_ptr<IrrdConnection>> IrrdConnection::dial(const base::Context& ctx, std::string_view server,
                                                                   Clock::duration dial_timeout) {
  auto dial_failed = [&](std::string_view cause) { return base::fail("dialing {}: {}", server, cause); };
  auto colon = server.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == server.size()) return dial_failed("missing port");
  std::string host(server.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string port(server.substr(colon + 1));

  auto impl = std::make_unique<Impl>(ctx);
  Impl* raw = impl.get();
  impl->deadline = impl->bounded(Clock::now() + dial_timeout);
  impl->on_cancel.reset(new base::Context::Registration(ctx.on_cancel([raw] {
    asio::post(raw->io, [raw] {
      boost::system::error_code ignored;
      raw->resolver.cancel();
      raw->socket.close(ignored);
    });
  })));
  if (ctx.cancelled()) return dial_failed("cancelled");

  bool done = false;
  boost::system::error_code ec;
  tcp::resolver::results_type endpoints;
  impl->resolver.async_resolve(host, port, [&](boost::system::error_code e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
    done = true;
  });
  bool in_time = impl->wait(done);
  if (!in_time || ec) return dial_failed(impl->failure(ec, in_time).message());

  done = false;
  asio::async_connect(impl->socket, endpoints, [&](boost::system::error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  in_time = impl->wait(done);
  if (!in_time || ec) return dial_failed(impl->failure(ec, in_time).message());
  impl->deadline = Clock::time_point::max();
  return std::unique_ptr<IrrdConnection>(new IrrdConnection(std::move(impl)));
}

void IrrdConnection::set_deadline(Clock::time_point deadline) { impl_->deadline = impl_->bounded(deadline); }

bool IrrdConnection::healthy() const { return !impl_->broken; }

base::Result<void> IrrdConnection::send_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  return impl_->write(out);
}

base::Result<std::string> IrrdConnection::query(std::string_view query) {
  if (auto r = send_line(query); !r) return base::fail(r.error());
  return read_irrd_answer(*impl_);
}

}  // namespace cvbgp::policy
