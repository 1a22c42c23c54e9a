#include "http/server.hpp"

#include <array>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/basic_file_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/listen.hpp"
#include "base/log.hpp"
#include "http/internal/file_ranges.hpp"
#include "http/internal/file_window.hpp"
#include "http/internal/request_parser.hpp"
#include "http/internal/websocket_accept.hpp"
#include "http/temporary_file.hpp"

namespace cvbgp::http {

using Clock = std::chrono::steady_clock;
constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

namespace internal {

// One connection's socket with a deadline: when it passes, the socket's
// pending operations are cancelled and `expired` is set, so the session can
// still answer (408) before closing.
struct ListenerConn : std::enable_shared_from_this<ListenerConn> {
  explicit ListenerConn(boost::asio::ip::tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  bool expired = false;
  // Closed to make room for another connection; set under the server's
  // waiting lock, read anywhere.
  std::atomic<bool> evicted{false};
  // Its place among the connections that wait on their client (guarded by
  // the server's waiting lock).
  std::uint64_t id = 0;
  std::optional<Clock::time_point> waiting_since;

  void deadline(Clock::time_point at) {
    expired = at <= Clock::now();
    timer.expires_at(at);
    timer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->timer.expiry() > Clock::now()) return;
      self->expired = true;
      boost::system::error_code ignored;
      self->socket.cancel(ignored);
    });
  }
  void clear_deadline() {
    timer.cancel();
    expired = false;
  }
  void close() {
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    timer.cancel();
  }
};

}  // namespace internal

std::size_t connection_cap(const ServerOptions& options) {
  if (options.max_connections > 0) return options.max_connections;
  // The rest of the descriptors stay for BGP sessions, SSH, files and the
  // other listeners; the ceiling bounds the memory of idle connections.
  constexpr std::size_t kCeiling = 65536;
  std::size_t from_descriptors = kCeiling;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    from_descriptors = std::min<std::size_t>(static_cast<std::size_t>(files.rlim_cur) / 2, kCeiling);
  return std::max(16 * options.max_connections_per_address, from_descriptors);
}

struct Server::Shared {
  using Conn = internal::ListenerConn;

  Shared(boost::asio::any_io_executor ex, const Router& r, ServerOptions o)
      : executor(std::move(ex)),
        router(r),
        options(o),
        cap(connection_cap(o)),
        acceptor(executor),
        root(base::Context::background()) {}

  boost::asio::any_io_executor executor;
  const Router& router;
  ServerOptions options;
  std::size_t cap;
  boost::asio::ip::tcp::acceptor acceptor;
  base::Context root;
  std::atomic<std::size_t> active{0};
  std::atomic<std::size_t> evicting{0};  // closed for room, not yet ended
  std::atomic<bool> stopped{false};

  // Open connections by source address, for the per-address cap.
  std::mutex by_address_mu;
  std::map<boost::asio::ip::address, std::size_t> by_address;

  // Connections waiting on their client, longest first.
  std::mutex waiting_mu;
  std::uint64_t next_id = 0;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::weak_ptr<Conn>> waiting;

  // Takes a place for `address`; false when it has none left.
  bool take_place(const boost::asio::ip::address& address) {
    std::lock_guard lock(by_address_mu);
    auto& open = by_address[address];
    if (open >= options.max_connections_per_address) {
      if (open == 0) by_address.erase(address);
      return false;
    }
    ++open;
    return true;
  }
  void release_place(const boost::asio::ip::address& address) {
    std::lock_guard lock(by_address_mu);
    auto it = by_address.find(address);
    if (it != by_address.end() && --it->second == 0) by_address.erase(it);
  }

  // `conn` waits on its client from now on: it may be closed for room.
  void waits(const std::shared_ptr<Conn>& conn) {
    std::lock_guard lock(waiting_mu);
    if (conn->evicted) return;
    if (conn->waiting_since) waiting.erase({*conn->waiting_since, conn->id});
    if (conn->id == 0) conn->id = ++next_id;
    conn->waiting_since = Clock::now();
    waiting.emplace(std::pair{*conn->waiting_since, conn->id}, conn);
  }
  // `conn` is in flight from now on; false when it was closed for room first.
  bool in_flight(Conn& conn) {
    std::lock_guard lock(waiting_mu);
    if (conn.waiting_since) waiting.erase({*conn.waiting_since, conn.id});
    conn.waiting_since.reset();
    return !conn.evicted;
  }
  // Closes the connection that has waited longest; false when none waits.
  bool evict_oldest() {
    std::shared_ptr<Conn> victim;
    {
      std::lock_guard lock(waiting_mu);
      while (!victim && !waiting.empty()) {
        victim = waiting.begin()->second.lock();
        waiting.erase(waiting.begin());
      }
      if (!victim) return false;
      victim->waiting_since.reset();
      ++evicting;  // before the flag: whoever sees the flag sees the count
      victim->evicted = true;
    }
    boost::asio::dispatch(victim->socket.get_executor(), [victim] { victim->close(); });
    return true;
  }
  // Room for one more connection, made by eviction when all places are taken.
  bool make_room() {
    const std::size_t open = active.load();
    const std::size_t leaving = std::min(open, evicting.load());
    return open - leaving < cap || evict_oldest();
  }
  // A session has ended.
  void ended(Conn& conn) {
    {
      std::lock_guard lock(waiting_mu);
      if (conn.waiting_since) waiting.erase({*conn.waiting_since, conn.id});
      conn.waiting_since.reset();
    }
    if (conn.evicted) --evicting;
    --active;
  }
};

namespace {

using Conn = internal::ListenerConn;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool no_body_status(Status s) {
  int c = static_cast<int>(s);
  return (c >= 100 && c < 200) || c == 204 || c == 304;
}

template <typename Body>
void copy_headers(const Response& from, boost::beast::http::response<Body>& to) {
  for (const auto& f : from.headers) to.insert(f.name_string(), f.value());
}

// After an answer that left the request's body unread: stop sending, then
// read and drop what the client still sends for a moment, so that its side
// sees the answer rather than a reset. Nothing read is kept.
boost::asio::awaitable<void> linger_close(Conn& conn) {
  constexpr auto kLingerTime = std::chrono::seconds(2);
  constexpr std::size_t kLingerBytes = 8 << 20;
  boost::system::error_code ignored;
  conn.socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  conn.deadline(Clock::now() + kLingerTime);
  std::array<char, 8192> scratch;
  for (std::size_t total = 0; total < kLingerBytes && !conn.expired;) {
    auto [ec, n] = co_await conn.socket.async_read_some(boost::asio::buffer(scratch), kTuple);
    if (ec) break;
    total += n;
  }
  conn.close();
}

// Writes a last answer on a failing connection and closes it, lingering
// when the client may still be sending.
boost::asio::awaitable<void> answer_and_close(std::shared_ptr<Conn> conn, Status status, std::string body,
                                              std::string_view type = "text/plain; charset=utf-8", bool linger = true) {
  boost::beast::http::response<boost::beast::http::string_body> res{status, 11};
  res.set(boost::beast::http::field::content_type, type);
  res.set(boost::beast::http::field::connection, "close");
  res.body() = std::move(body);
  res.prepare_payload();
  conn->deadline(Clock::now() + std::chrono::seconds(1));
  auto [ec, n] = co_await boost::beast::http::async_write(conn->socket, res, kTuple);
  if (linger && !ec && !conn->expired)
    co_await linger_close(*conn);
  else
    conn->close();
}

std::string error_body(std::string_view message) { return base::Json{{"error", message}}.dump(); }

constexpr std::string_view kJsonType = "application/json; charset=utf-8";

std::string status_line_text(Status s) {
  return std::to_string(static_cast<int>(s)) + " " + std::string(boost::beast::http::obsolete_reason(s));
}

boost::asio::awaitable<void> write_continue(Conn& conn) {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  co_await boost::asio::async_write(conn.socket, boost::asio::buffer(kContinue.data(), kContinue.size()), kTuple);
}

// Opens `res.file` (or takes `res.opened`) and fits `res` to the request's conditions and range: the
// validators and Accept-Ranges always, then 206 with Content-Range, 304 or
// 416 for a 200 answer. Gives the bytes to send; nothing when no file body
// follows (`res` is then the 404 of a file that cannot be opened, or an
// answer without body).
std::optional<internal::FileWindow> prepare_file_answer(const Request& req, Response& res) {
  boost::beast::file file;
  boost::system::error_code ec;
  if (res.file.empty() && res.opened) {
    // A descriptor of our own, so the answer's file outlives the handler's.
    const int fd = ::dup(res.opened->fd());
    if (fd < 0)
      ec = boost::system::error_code(errno, boost::system::generic_category());
    else
      file.native_handle(fd);
  } else {
    file.open(res.file.c_str(), boost::beast::file_mode::scan, ec);
  }
  struct stat st {};
  if (ec || ::fstat(file.native_handle(), &st) != 0 || !S_ISREG(st.st_mode)) {
    res = text(Status::not_found, std::string(kNotFoundText));
    return std::nullopt;
  }
  const internal::FileVersion version{static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
                                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  res.headers.set(boost::beast::http::field::etag, version.etag());
  res.headers.set(boost::beast::http::field::last_modified, internal::http_date(version.mtime_seconds()));
  res.headers.set(boost::beast::http::field::accept_ranges, "bytes");

  internal::FilePlan plan{res.status, 0, version.size, {}};
  if (res.status == Status::ok) {
    plan = internal::plan_file_answer({.get = req.method() == Verb::get,
                                       .head = req.method() == Verb::head,
                                       .range = req.header("Range"),
                                       .if_range = req.header("If-Range"),
                                       .if_none_match = req.header("If-None-Match"),
                                       .if_modified_since = req.header("If-Modified-Since")},
                                      version);
  }
  res.status = plan.status;
  if (!plan.content_range.empty()) res.headers.set(boost::beast::http::field::content_range, plan.content_range);
  if (plan.status == Status::not_modified || plan.status == Status::range_not_satisfiable) {
    res.headers.erase(boost::beast::http::field::content_type);
    res.file.clear();
    res.opened.reset();
    res.body.clear();
    return std::nullopt;
  }
  internal::FileWindow window;
  window.reset(std::move(file), plan.offset, plan.length, ec);
  if (ec) {
    res = text(Status::not_found, std::string(kNotFoundText));
    return std::nullopt;
  }
  return window;
}

// Writes `res` for `req`; false when the connection must close.
boost::asio::awaitable<bool> write_answer(Conn& conn, const Request& req, Response res, bool keep_alive) {
  unsigned version = req.message().version();
  if (no_body_status(res.status)) {
    res.body.clear();
    res.file.clear();
    res.opened.reset();
  }
  bool head = req.method() == Verb::head;
  if (!res.file.empty() || res.opened) {
    if (auto window = prepare_file_answer(req, res)) {
      using WindowBody = boost::beast::http::basic_file_body<internal::FileWindow>;
      WindowBody::value_type body;
      boost::system::error_code ec;
      body.reset(std::move(*window), ec);
      if (head) {
        boost::beast::http::response<boost::beast::http::empty_body> out{res.status, version};
        copy_headers(res, out);
        out.set(boost::beast::http::field::content_length, std::to_string(body.size()));
        out.keep_alive(keep_alive);
        auto [wec, n] = co_await boost::beast::http::async_write(conn.socket, out, kTuple);
        co_return !wec && keep_alive;
      }
      boost::beast::http::response<WindowBody> out{res.status, version};
      copy_headers(res, out);
      out.body() = std::move(body);
      out.keep_alive(keep_alive);
      out.prepare_payload();
      auto [wec, n] = co_await boost::beast::http::async_write(conn.socket, out, kTuple);
      co_return !wec && keep_alive;
    }
  }
  if (head) {
    // HEAD: the headers of the GET answer, Content-Length included, no body.
    boost::beast::http::response<boost::beast::http::empty_body> out{res.status, version};
    copy_headers(res, out);
    if (!no_body_status(res.status))
      out.set(boost::beast::http::field::content_length, std::to_string(res.body.size()));
    out.keep_alive(keep_alive);
    auto [wec, n] = co_await boost::beast::http::async_write(conn.socket, out, kTuple);
    co_return !wec && keep_alive;
  }
  boost::beast::http::response<boost::beast::http::string_body> out{res.status, version};
  copy_headers(res, out);
  out.body() = std::move(res.body);
  out.keep_alive(keep_alive);
  out.prepare_payload();
  auto [wec, n] = co_await boost::beast::http::async_write(conn.socket, out, kTuple);
  co_return !wec && keep_alive;
}

bool connection_gone(const boost::system::error_code& ec) {
  return ec == boost::beast::http::error::end_of_stream || ec == boost::asio::error::eof ||
         ec == boost::asio::error::connection_reset || ec == boost::asio::error::broken_pipe ||
         ec == boost::asio::error::not_connected || ec == boost::asio::error::bad_descriptor;
}

bool header_too_large(const boost::system::error_code& ec) {
  return ec == boost::beast::http::error::header_limit || ec == boost::beast::http::error::buffer_overflow;
}

// The answer to a request whose body could not be read; the connection
// closes after it.
Response body_failure(const Conn& conn, const boost::system::error_code& ec) {
  if (ec == boost::beast::http::error::body_limit) return error(Status::payload_too_large, "request body too large");
  if (header_too_large(ec))
    return text(Status::request_header_fields_too_large, status_line_text(Status::request_header_fields_too_large));
  if (conn.expired) return text(Status::request_timeout, status_line_text(Status::request_timeout));
  return text(Status::bad_request, status_line_text(Status::bad_request));
}

boost::asio::awaitable<void> serve_connection(Server::Shared& shared, std::shared_ptr<Conn> conn,
                                              const base::Context& ctx) {
  const ServerOptions& opt = shared.options;
  boost::system::error_code ignored;
  auto remote = conn->socket.remote_endpoint(ignored);
  // Room for the header block and one read beyond it: a trailer or a header
  // too large for that ends in buffer_overflow, never in a growing buffer.
  boost::beast::flat_buffer buffer(opt.header_limit + 65536);
  bool first = true;

  while (!ctx.done()) {
    shared.waits(conn);
    if (!first && buffer.size() == 0) {
      // Kept alive: wait for the next request at most the idle timeout.
      conn->deadline(Clock::now() + opt.idle_timeout);
      auto [ec] = co_await conn->socket.async_wait(boost::asio::ip::tcp::socket::wait_read, kTuple);
      if (ec || conn->expired || conn->evicted) co_return;
      // Its head is on the way: it waits from now, not from the last answer.
      shared.waits(conn);
    }
    first = false;
    auto start = Clock::now();
    internal::RequestParser parser(opt.header_limit);
    conn->deadline(start + std::min(opt.header_timeout, opt.read_timeout));
    auto [hec, hn] = co_await boost::beast::http::async_read_header(conn->socket, buffer, parser, kTuple);
    if (conn->evicted) co_return;
    if (hec) {
      if (conn->expired) {
        if (buffer.size() > 0 || hn > 0)
          co_await answer_and_close(conn, Status::request_timeout, status_line_text(Status::request_timeout),
                                    "text/plain; charset=utf-8", false);
      } else if (header_too_large(hec)) {
        co_await answer_and_close(conn, Status::request_header_fields_too_large,
                                  status_line_text(Status::request_header_fields_too_large));
      } else if (!connection_gone(hec)) {
        co_await answer_and_close(conn, Status::bad_request, status_line_text(Status::bad_request));
      }
      co_return;
    }
    auto headers_done = Clock::now();
    conn->clear_deadline();

    bool keep_alive = parser.header().keep_alive();
    bool expect_continue = iequals(parser.header()[boost::beast::http::field::expect], "100-continue");
    auto request = Request::from_message(parser.take_header());
    if (!request) {
      co_await answer_and_close(conn, Status::bad_request, error_body(request.error().message()), kJsonType);
      co_return;
    }
    // Too large is said at once, but only where the body would be read: a
    // route that takes none answers as usual and drains what was sent.
    const RoutePlan plan = shared.router.plan(request->method(), request->path());
    const std::size_t limit = plan.body_limit > 0 ? plan.body_limit : opt.body_limit;
    if (auto length = parser.content_length(); plan.takes_body && length && *length > limit) {
      co_await answer_and_close(conn, Status::payload_too_large, error_body("request body too large"), kJsonType);
      co_return;
    }
    parser.limit_body(limit);
    request->set_remote(remote);
    request->set_context(ctx.with_cancel());
    if (!shared.in_flight(*conn)) co_return;

    // The body is read only for a route that matched, takes a body, and
    // whose middleware let the request through; until then it waits in the
    // socket.
    bool body_read = parser.is_done();
    bool broken = false;     // the body read failed: close after the answer
    bool gone = false;       // the client went away: nothing to answer
    bool timed_out = false;  // the client was too slow: no lingering for it
    auto body_done = headers_done;  // where a route's own answer deadline starts
    BodyReader read_body = [&](Request& req) -> boost::asio::awaitable<std::optional<Response>> {
      std::shared_ptr<TemporaryFile> spool;
      if (!plan.spool_dir.empty()) {
        auto file = TemporaryFile::create(plan.spool_dir, ".body-");
        if (!file) {
          broken = true;
          base::log::error("Cannot store a request body", {{"error", file.error().message()}});
          co_return error(Status::internal_server_error, "request body could not be stored");
        }
        spool = std::make_shared<TemporaryFile>(std::move(*file));
        // What arrived with the headers first, then the rest as it comes.
        parser.spool_to(spool->fd());
      }
      if (!parser.is_done()) {
        // The time the middleware took is ours, not the client's.
        auto left = opt.read_timeout - (headers_done - start);
        if (plan.read_timeout.count() > 0) left = plan.read_timeout;
        conn->deadline(Clock::now() + std::max(left, Clock::duration::zero()));
        if (expect_continue) co_await write_continue(*conn);
        auto [bec, bn] = co_await boost::beast::http::async_read(conn->socket, buffer, parser, kTuple);
        if (bec) {
          broken = true;
          gone = !conn->expired && connection_gone(bec) && parser.spool_error() == 0;
          timed_out = conn->expired;
          auto failure = parser.spool_error() != 0 ? error(Status::internal_server_error, "request body could not be stored")
                                                   : body_failure(*conn, bec);
          conn->clear_deadline();
          co_return failure;
        }
        conn->clear_deadline();
      }
      if (spool) {
        if (auto flushed = spool->finish(); !flushed) {
          broken = true;
          co_return error(Status::internal_server_error, "request body could not be stored");
        }
        req.set_body_file(std::move(spool));
      } else {
        req.set_body(parser.take_body());
      }
      body_read = true;
      if (plan.read_timeout.count() > 0) body_done = Clock::now();
      co_return std::nullopt;
    };

    Response res;
    try {
      res = co_await shared.router.serve(*request, read_body);
    } catch (...) {
      res = empty(Status::internal_server_error);
    }
    if (gone) co_return;

    if (res.websocket && body_read && boost::beast::websocket::is_upgrade(request->message())) {
      conn->clear_deadline();
      auto ws = co_await internal::accept_websocket(std::move(conn->socket), request->message(), res.websocket_options);
      co_await res.websocket(std::move(ws));
      co_return;
    }

    // A failed body read gets its last answer the way a failed header read does.
    auto answer_time = plan.answer_deadline.count() > 0 ? plan.answer_deadline : opt.write_timeout;
    auto write_deadline = broken ? Clock::now() + std::chrono::seconds(1) : body_done + answer_time;
    if (Clock::now() >= write_deadline) co_return;  // too late: the answer is lost
    conn->deadline(write_deadline);
    bool again = co_await write_answer(*conn, *request, std::move(res), keep_alive && body_read && !broken && !ctx.done());
    if ((!body_read || broken) && !timed_out && !conn->expired) {
      // Draining what the client still sends is waiting on it, no more.
      shared.waits(conn);
      co_await linger_close(*conn);
      co_return;
    }
    // An answer that went out stands: the write deadline may have passed
    // after the write ended, before this resumed.
    if (!again) co_return;
    conn->clear_deadline();
  }
}

// One connection; whatever fails in it, Beast or a handler, ends this
// connection only.
boost::asio::awaitable<void> session(std::shared_ptr<Server::Shared> shared, std::shared_ptr<Conn> conn) {
  auto ctx = shared->root.with_cancel();
  auto stop_registration = ctx.on_cancel([weak = std::weak_ptr<Conn>(conn), ex = conn->socket.get_executor()] {
    boost::asio::dispatch(ex, [weak] {
      if (auto c = weak.lock()) c->close();
    });
  });
  std::string failure;
  try {
    co_await serve_connection(*shared, conn, ctx);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  if (!failure.empty()) base::log::warn("HTTP connection failed", {{"error", failure}});
  conn->close();
}

// Beyond the connection cap: an immediate 503, then close.
boost::asio::awaitable<void> refuse_busy(boost::asio::ip::tcp::socket socket) {
  auto conn = std::make_shared<Conn>(std::move(socket));
  co_await answer_and_close(conn, Status::service_unavailable, "503 Service Unavailable: too many connections",
                            "text/plain; charset=utf-8", false);
}

// The client's address, an IPv4 client of a dual-stack socket as IPv4.
template <typename Socket>
boost::asio::ip::address source_address(const Socket& socket) {
  boost::system::error_code ec;
  auto address = socket.remote_endpoint(ec).address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec.value() == ENFILE;
}

bool temporary_accept_error(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec == boost::asio::error::no_buffer_space ||
         ec == boost::asio::error::no_memory || ec == boost::asio::error::connection_aborted ||
         ec == boost::asio::error::interrupted || ec == boost::asio::error::try_again || ec.value() == ENFILE;
}

}  // namespace

Server::Server(boost::asio::any_io_executor executor, const Router& router, ServerOptions options)
    : shared_(std::make_shared<Shared>(std::move(executor), router, options)) {}

Server::~Server() { stop(); }

Result<void> Server::bind(std::string_view address) {
  auto parsed = base::parse_listen_address(address);
  if (!parsed) return base::fail(parsed.error().wrapf("listen on {}", address));
  boost::system::error_code ec;
  boost::asio::ip::address ip = boost::asio::ip::address_v6::any();
  if (!parsed->host.empty()) {
    ip = boost::asio::ip::make_address(parsed->host, ec);
    if (ec) return base::fail("listen on {}: bad address {:?}", address, parsed->host);
  }
  boost::asio::ip::tcp::endpoint endpoint(ip, parsed->port);
  auto& acceptor = shared_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6() && parsed->host.empty()) acceptor.set_option(boost::asio::ip::v6_only(false), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return base::fail("listen on {}: {}", address, ec.message());
  }
  return {};
}

boost::asio::ip::tcp::endpoint Server::local_endpoint() const {
  boost::system::error_code ec;
  return shared_->acceptor.local_endpoint(ec);
}

std::string Server::local_address() const {
  const auto endpoint = local_endpoint();
  const auto ip = endpoint.address();
  return ip.is_v6() ? fmt::format("[{}]:{}", ip.to_string(), endpoint.port())
                    : fmt::format("{}:{}", ip.to_string(), endpoint.port());
}

boost::asio::awaitable<Result<void>> Server::serve() {
  auto shared = shared_;
  if (!shared->acceptor.is_open()) co_return base::fail("serve: not listening");
  while (true) {
    auto [ec, socket] = co_await shared->acceptor.async_accept(boost::asio::make_strand(shared->executor), kTuple);
    if (shared->stopped) co_return Result<void>{};
    if (ec) {
      if (!temporary_accept_error(ec)) co_return base::fail("accept: {}", ec.message());
      base::log::warn("HTTP accept failed, retrying", {{"error", ec.message()}});
      // Out of descriptors: a connection that only waits gives its own back.
      const bool freed = out_of_descriptors(ec) && shared->evict_oldest();
      boost::asio::steady_timer pause(shared->executor, std::chrono::milliseconds(freed ? 5 : 50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    auto ex = socket.get_executor();
    auto source = source_address(socket);
    if (!shared->take_place(source)) {
      boost::asio::co_spawn(ex, refuse_busy(std::move(socket)), boost::asio::detached);
      continue;
    }
    if (!shared->make_room()) {
      shared->release_place(source);
      boost::asio::co_spawn(ex, refuse_busy(std::move(socket)), boost::asio::detached);
      continue;
    }
    ++shared->active;
    auto conn = std::make_shared<Conn>(std::move(socket));
    boost::asio::co_spawn(ex, session(shared, conn), [shared, source, conn](std::exception_ptr) {
      shared->release_place(source);
      shared->ended(*conn);
    });
  }
}

void Server::stop() {
  if (shared_->stopped.exchange(true)) return;
  shared_->root.cancel();
  boost::asio::dispatch(shared_->acceptor.get_executor(), [shared = shared_] {
    boost::system::error_code ignored;
    shared->acceptor.close(ignored);
  });
}

void Server::stop_and_wait() {
  stop();
  const auto* io = shared_->executor.target<boost::asio::io_context::executor_type>();
  if (io && io->running_in_this_thread()) return;
  while (shared_->active.load() > 0 && !(io && io->context().stopped()))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::size_t Server::connections() const { return shared_->active.load(); }

std::size_t Server::max_connections() const { return shared_->cap; }

}  // namespace cvbgp::http
