// The route table: routes by method and path pattern, route groups with
// middleware chains, and the dispatch rules.
//
// Patterns: "/peers/:ip" (":name" matches one non-empty segment),
// "/static/*path" (a catch-all at the end matches the rest of the path,
// slashes included, without the slash before it). Matching works on the
// decoded path; at each position a fixed segment wins over a parameter, a
// parameter over a catch-all.
//
// Dispatch: the router-wide middleware (use()) runs for every request, then
//   - a matching route runs its group middleware, reads the body (when the
//     server gave a BodyReader and the route takes a body) and runs its
//     handler;
//   - otherwise, for HEAD, a GET route marked head_from_get, as above;
//   - otherwise, when the same method has the path with a trailing slash
//     added or removed, a redirect there (301 for GET, 307 for every other
//     method), keeping the query;
//   - otherwise 404 "404 page not found", also when the path exists only for
//     other methods. No group middleware (guards) runs for those, and no
//     body is read.
//
// The table is built before serving and only read afterwards; registering a
// route while serving is not safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace cvbgp::http {

struct RouteOptions {
  // Whether the handler reads the request body. Unset: POST, PUT and PATCH
  // routes do, every other method's don't. A body sent to a route that takes
  // none is never read: the server answers and closes the connection.
  std::optional<bool> takes_body;
  // Largest request body accepted, in bytes; 0 takes the server's default.
  std::size_t body_limit = 0;
  // Time from the end of the request's headers to the end of its answer; 0
  // takes the listener's write time-out. For routes whose work is slow by
  // nature (a router over SSH), so the answer is not lost when it comes.
  std::chrono::milliseconds answer_deadline{0};
  // For a GET route: a HEAD of the same path, when no HEAD route takes it,
  // runs this route (its middleware and handler) and the server sends the
  // answer's status and headers without the body. For pages, whose HEAD
  // should answer as their GET does.
  bool head_from_get = false;
  // When set, the body is written to a temporary file in this directory
  // instead of memory, and the handler finds it at Request::body_file(); the
  // file goes with the request. For uploads of hundreds of megabytes.
  std::string spool_dir;
  // Time for reading the body, from when the handler asks for it; 0 takes
  // what is left of the listener's read time-out. With it, the answer
  // deadline counts from the end of the body, not of the headers.
  std::chrono::milliseconds read_timeout{0};
};

struct RouteInfo {
  Verb method;
  std::string path;
  std::size_t middleware = 0;  // group middleware in front of the handler
  bool takes_body = false;
};

// What the server needs of a request's route before it reads the body.
struct RoutePlan {
  bool matched = false;     // a route takes the request (HEAD through its GET included)
  bool takes_body = false;  // and its handler reads the body
  std::size_t body_limit = 0;                 // 0: the server's default
  std::chrono::milliseconds answer_deadline{0};  // 0: the listener's write time-out
  std::string spool_dir;                         // empty: the body is read into memory
  std::chrono::milliseconds read_timeout{0};     // 0: the listener's read time-out
};

class Router;

// Routes below a path prefix that share middleware. Middleware added with
// use() applies to the routes registered after it.
class Group {
 public:
  Group group(std::string_view prefix, std::vector<Middleware> middleware = {}) const;
  Group& use(Middleware middleware);

  // Throws std::invalid_argument for a malformed pattern or a route that is
  // already registered: the table is fixed at start-up, so this is a
  // programming error.
  template <typename F>
  Group& handle(Verb method, std::string_view path, F handler, RouteOptions options = {}) {
    add(method, path, to_handler(std::move(handler)), options);
    return *this;
  }
  template <typename F>
  Group& get(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::get, path, std::move(h), o);
  }
  template <typename F>
  Group& head(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::head, path, std::move(h), o);
  }
  template <typename F>
  Group& post(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::post, path, std::move(h), o);
  }
  template <typename F>
  Group& put(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::put, path, std::move(h), o);
  }
  template <typename F>
  Group& patch(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::patch, path, std::move(h), o);
  }
  template <typename F>
  Group& del(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::delete_, path, std::move(h), o);
  }

  const std::string& prefix() const { return prefix_; }

 private:
  friend class Router;
  Group(Router* router, std::string prefix, std::vector<Middleware> middleware)
      : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}
  void add(Verb method, std::string_view path, Handler handler, RouteOptions options);

  Router* router_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Middleware for every request, matched or not (recovery, request log).
  Router& use(Middleware middleware);
  // The root group.
  Group& root() { return root_; }
  Group group(std::string_view prefix, std::vector<Middleware> middleware = {}) {
    return root_.group(prefix, std::move(middleware));
  }
  template <typename F>
  Router& handle(Verb method, std::string_view path, F handler, RouteOptions options = {}) {
    root_.handle(method, path, std::move(handler), options);
    return *this;
  }
  template <typename F>
  Router& get(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::get, path, std::move(h), o);
  }
  template <typename F>
  Router& head(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::head, path, std::move(h), o);
  }
  template <typename F>
  Router& post(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::post, path, std::move(h), o);
  }
  template <typename F>
  Router& put(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::put, path, std::move(h), o);
  }
  template <typename F>
  Router& del(std::string_view path, F h, RouteOptions o = {}) {
    return handle(Verb::delete_, path, std::move(h), o);
  }

  // Answers one request (params are filled in on a match). Without a
  // `read_body` the request's body is taken as it is.
  boost::asio::awaitable<Response> serve(Request& req, const BodyReader& read_body = {}) const;

  // The route that `method` and `path` reach, as the server sees it.
  RoutePlan plan(Verb method, std::string_view path) const;
  // The body limit of that route (0 = default).
  std::size_t body_limit(Verb method, std::string_view path) const { return plan(method, path).body_limit; }
  // The answer deadline of that route (0 = the listener's write time-out).
  std::chrono::milliseconds answer_deadline(Verb method, std::string_view path) const {
    return plan(method, path).answer_deadline;
  }

  // Every route, in registration order.
  std::vector<RouteInfo> routes() const;

  struct Route;
  struct Node;

 private:
  friend class Group;
  void add(Verb method, const std::string& path, Handler handler, std::vector<Middleware> middleware,
           RouteOptions options);
  const Route* match(Verb method, std::string_view path, Values* params) const;
  const Route* match_exact(Verb method, std::string_view path, Values* params) const;
  boost::asio::awaitable<Response> run(const std::vector<const Middleware*>& chain, std::size_t index,
                                       const Handler& last, const BodyReader* read_body, Request& req) const;

  std::unique_ptr<Node> tree_;
  std::vector<RouteInfo> infos_;
  std::vector<Middleware> middleware_;
  Group root_;
};

// The body of an unmatched request.
inline constexpr std::string_view kNotFoundText = "404 page not found";

}  // namespace cvbgp::http
