/*
 * Assembles the edge's HTTP routes from its areas and runs the listener that serves them. start()
 * fills the table before it binds, so the first connection already finds the routes. `listener_`
 * is stored under its mutex only after a successful bind; listening_on() and the destructor take
 * its presence to mean that there is a server.
 */
#include "edge/api/edge_api.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/log.hpp"
#include "edge/api/secret_guard.hpp"
#include "http/middleware.hpp"

namespace cvbgp::edge::api {

http::ServerOptions listener_options() {
  http::ServerOptions o;
  o.read_timeout = std::chrono::seconds(10);
  o.write_timeout = std::chrono::seconds(30);
  o.body_limit = 1 << 20;
  return o;
}

// The areas are built from deps_, not from the parameter, which has been moved from by then. This
// relies on deps_ being declared before them, since members are initialised in declaration order.
EdgeApi::EdgeApi(Deps deps)
    : deps_(std::move(deps)),
      peers_(deps_.edge, deps_.pool),
      status_(deps_.edge, deps_.pool, deps_.version),
      prefixes_(deps_.edge, deps_.pool),
      fabric_(deps_.edge, deps_.pool),
      remote_admin_(deps_.edge, deps_.pool, deps_.remote_admin),
      backbone_(deps_.edge, deps_.pool) {
  router_.use(http::recovery());
}

EdgeApi::~EdgeApi() {
  std::shared_ptr<http::Server> listener;
  {
    // The lock covers only the copy of the pointer. Held through the wait below, it would block a
    // listening_on() call until the last request had ended.
    std::lock_guard lock(listener_mu_);
    listener = listener_;
  }
  // Null when listen() was not called or could not bind.
  if (!listener) return;
  // A request still being served (a pool job, its answer) uses the router and
  // the routes' members: they stay until its connection is done.
  listener->stop_and_wait();
}

void EdgeApi::start(const std::string& listen_address, const std::string& secret) {
  add_routes(secret);
  listen(listen_address);
}

void EdgeApi::add_routes(const std::string& secret) {
  // Registered on the root rather than on the group below, which is what leaves it outside the
  // secret guard.
  status_.add_health_to(router_.root());
  auto api = router_.group("/api", {secret_guard(secret)});
  peers_.add_to(api);
  status_.add_status_to(api);
  // Remote administration, fabric and backbone areas register here.
  fabric_.add_to(api);
  remote_admin_.add_to(api);
  backbone_.add_to(api);
  prefixes_.add_to(api);
}

void EdgeApi::listen(const std::string& address) {
  auto listener = std::make_shared<http::Server>(deps_.executor, router_, listener_options());
  // A failed bind returns before `listener_` is set, so listening_on() does not report an address
  // that was never bound.
  if (auto bound = listener->bind(address); !bound) {
    log::error("Edge API failed", {{"error", bound.error()}});
    return;
  }
  {
    std::lock_guard lock(listener_mu_);
    listener_ = listener;
  }
  log::info("Edge API listening", {{"listen", address}});
  // A requested port of 0 lets the system choose one; this entry gives the address really bound.
  log::info("Edge API bound", {{"addr", listener->local_address()}});
  // The lambda holds its own reference, so the server lives as long as it serves. Nobody collects
  // the result of a detached task, which is why the failure is logged inside it.
  boost::asio::co_spawn(
      deps_.executor,
      [listener]() -> boost::asio::awaitable<void> {
        if (auto served = co_await listener->serve(); !served)
          log::error("Edge API failed", {{"error", served.error()}});
      },
      boost::asio::detached);
}

std::optional<boost::asio::ip::tcp::endpoint> EdgeApi::listening_on() const {
  std::lock_guard lock(listener_mu_);
  if (!listener_) return std::nullopt;
  return listener_->local_endpoint();
}

}  // namespace cvbgp::edge::api
