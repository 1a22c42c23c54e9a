// The HTTP listener: serves a Router over HTTP/1.1 with keep-alive, on
// Boost.Beast with one coroutine per connection.
//
// Bounded by design: a header read timeout, a read timeout for the whole
// request, a write timeout from the end of the headers to the end of the
// answer, an idle timeout between kept-alive requests, a header size limit,
// per-route body limits, a cap on open connections and a smaller one per
// client address. A malformed request gets its 4xx (431 headers, 413 body,
// 400 otherwise) and closes only its own connection; nothing a client sends
// and nothing a handler throws ends more than its connection.
//
// The router's middleware runs on the headers: the body is read only when a
// route matched, takes a body, and its middleware let the request through.
// A request answered without its body being read (a 401, a 404, a GET with a
// body) closes its connection after the answer, what the client still sends
// drained for a moment and dropped.
//
// Connections: an address beyond its own cap gets 503 at once. When all
// places are taken, the connection that has waited longest on its client (for
// its request head, idle between requests, or draining after a last answer)
// is closed to admit the new one; connections in flight (a handler running,
// an answer or download being written, a WebSocket) are never closed for
// that. Only when none waits does a new connection get 503.
//
// Threading: each connection runs on its own strand of the executor given at
// construction, which may be a multi-threaded pool. The router must outlive
// the server. Handlers run on those strands: blocking work goes to a worker
// pool (blocking.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "http/router.hpp"

namespace cvbgp::http {

struct ServerOptions {
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};  // request line and headers
  std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};    // the whole request, body included
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};   // end of headers to end of answer
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};    // between kept-alive requests
  std::size_t header_limit = 1 << 20;                                  // bytes of request line and headers
  std::size_t body_limit = 8 << 20;                                    // for routes without their own
  // 0: half the open-descriptor limit (at most 65,536), and never fewer than
  // 16 times the per-address cap, so a few addresses can't take every place.
  std::size_t max_connections = 0;
  std::size_t max_connections_per_address = 256;  // a reverse proxy in front counts as one address
};

// The connection cap that `options` give with the process's descriptor limit.
std::size_t connection_cap(const ServerOptions& options);

class Server {
 public:
  Server(boost::asio::any_io_executor executor, const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on "host:port" (":8080", "127.0.0.1:0", "[::1]:8080").
  // Fails with "listen on <address>: <cause>".
  Result<void> bind(std::string_view address);
  // The bound address (its port when bound to port 0).
  boost::asio::ip::tcp::endpoint local_endpoint() const;
  // The same as "ip:port", an IPv6 address in brackets ("[::1]:8080").
  std::string local_address() const;

  // Accepts connections until stop() (then no error) or until accepting
  // fails for a reason other than a passing shortage of descriptors or memory.
  boost::asio::awaitable<Result<void>> serve();

  // Stops accepting and closes every open connection. Thread-safe.
  void stop();
  // stop(), then waits until every connection is done, so that the router and
  // what its handlers use may go. Returns at once when the executor's
  // io_context has stopped (nothing of theirs runs any more) or when called
  // on one of its threads (which a connection may need).
  void stop_and_wait();

  // Connections open now (those being served, WebSockets included).
  std::size_t connections() const;
  // The cap on open connections (connection_cap() of the options).
  std::size_t max_connections() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace cvbgp::http
