#include "http/router.hpp"

#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace cvbgp::http {

struct Router::Route {
  Handler handler;
  std::vector<Middleware> middleware;
  std::vector<std::string> names;  // parameter names in pattern order
  RouteOptions options;
  bool takes_body = false;
};

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> catch_all;
  std::map<Verb, Route> routes;
};

namespace {

bool method_takes_body(Verb method) {
  return method == Verb::post || method == Verb::put || method == Verb::patch;
}

// "/a/b/" → {"a", "b", ""}; "/" → {""}.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join(std::string_view prefix, std::string_view path) {
  if (path.empty()) return std::string(prefix.empty() ? "/" : prefix);
  if (prefix.empty() || prefix == "/") return std::string(path);
  if (prefix.back() == '/' && path.front() == '/') return fmt::format("{}{}", prefix, path.substr(1));
  if (prefix.back() != '/' && path.front() != '/') return fmt::format("{}/{}", prefix, path);
  return fmt::format("{}{}", prefix, path);
}

std::string join_rest(const std::vector<std::string_view>& segments, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < segments.size(); ++i) {
    if (i > from) out.push_back('/');
    out.append(segments[i]);
  }
  return out;
}

}  // namespace

Group Group::group(std::string_view prefix, std::vector<Middleware> middleware) const {
  std::vector<Middleware> chain = middleware_;
  for (auto& m : middleware) chain.push_back(std::move(m));
  return Group(router_, join(prefix_, prefix), std::move(chain));
}

Group& Group::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

void Group::add(Verb method, std::string_view path, Handler handler, RouteOptions options) {
  router_->add(method, join(prefix_, path), std::move(handler), middleware_, options);
}

Router::Router() : tree_(std::make_unique<Node>()), root_(this, "", {}) {}
Router::~Router() = default;

Router& Router::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

void Router::add(Verb method, const std::string& path, Handler handler, std::vector<Middleware> middleware,
                 RouteOptions options) {
  if (path.empty() || path.front() != '/') throw std::invalid_argument(fmt::format("route {:?}: must begin with /", path));
  auto segments = split(path);
  Node* node = tree_.get();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view seg = segments[i];
    if (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) {
      if (seg.size() == 1) throw std::invalid_argument(fmt::format("route {:?}: unnamed parameter", path));
      names.emplace_back(seg.substr(1));
      auto& child = seg.front() == ':' ? node->param : node->catch_all;
      if (seg.front() == '*' && i + 1 != segments.size())
        throw std::invalid_argument(fmt::format("route {:?}: a catch-all must end the pattern", path));
      if (!child) child = std::make_unique<Node>();
      node = child.get();
      continue;
    }
    auto it = node->fixed.find(seg);
    if (it == node->fixed.end()) it = node->fixed.emplace(std::string(seg), std::make_unique<Node>()).first;
    node = it->second.get();
  }
  if (node->routes.contains(method))
    throw std::invalid_argument(fmt::format("route {} {:?}: registered twice", std::string(beast_http::to_string(method)), path));
  const bool takes_body = options.takes_body.value_or(method_takes_body(method));
  infos_.push_back(RouteInfo{method, path, middleware.size(), takes_body});
  node->routes.emplace(method, Route{std::move(handler), std::move(middleware), std::move(names), options, takes_body});
}

const Router::Route* Router::match(Verb method, std::string_view path, Values* params) const {
  if (const Route* r = match_exact(method, path, params)) return r;
  if (method != Verb::head) return nullptr;
  const Route* get = match_exact(Verb::get, path, params);
  return get && get->options.head_from_get ? get : nullptr;
}

const Router::Route* Router::match_exact(Verb method, std::string_view path, Values* params) const {
  auto segments = split(path);
  std::vector<std::string> values;
  // Depth-first: fixed, then parameter, then catch-all at every position.
  auto walk = [&](auto& self, const Node* node, std::size_t i) -> const Route* {
    if (i == segments.size()) {
      auto it = node->routes.find(method);
      return it == node->routes.end() ? nullptr : &it->second;
    }
    std::string_view seg = segments[i];
    if (auto it = node->fixed.find(seg); it != node->fixed.end()) {
      if (const Route* r = self(self, it->second.get(), i + 1)) return r;
    }
    if (node->param && !seg.empty()) {
      values.emplace_back(seg);
      if (const Route* r = self(self, node->param.get(), i + 1)) return r;
      values.pop_back();
    }
    if (node->catch_all) {
      auto it = node->catch_all->routes.find(method);
      if (it != node->catch_all->routes.end()) {
        values.push_back(join_rest(segments, i));
        return &it->second;
      }
    }
    return nullptr;
  };
  const Route* route = walk(walk, tree_.get(), 0);
  if (route && params) {
    params->clear();
    for (std::size_t i = 0; i < route->names.size() && i < values.size(); ++i)
      params->emplace_back(route->names[i], std::move(values[i]));
  }
  return route;
}

RoutePlan Router::plan(Verb method, std::string_view path) const {
  const Route* r = match(method, path, nullptr);
  if (!r) return {};
  return RoutePlan{.matched = true,
                   .takes_body = r->takes_body,
                   .body_limit = r->options.body_limit,
                   .answer_deadline = r->options.answer_deadline,
                   .spool_dir = r->options.spool_dir,
                   .read_timeout = r->options.read_timeout};
}

std::vector<RouteInfo> Router::routes() const { return infos_; }

boost::asio::awaitable<Response> Router::run(const std::vector<const Middleware*>& chain, std::size_t index,
                                             const Handler& last, const BodyReader* read_body, Request& req) const {
  if (index == chain.size()) {
    if (read_body && *read_body) {
      if (auto failed = co_await (*read_body)(req)) co_return std::move(*failed);
    }
    co_return co_await last(req);
  }
  Next next = [this, &chain, index, &last, read_body, &req]() { return run(chain, index + 1, last, read_body, req); };
  co_return co_await (*chain[index])(req, next);
}

boost::asio::awaitable<Response> Router::serve(Request& req, const BodyReader& read_body) const {
  std::vector<const Middleware*> chain;
  for (const auto& m : middleware_) chain.push_back(&m);

  Values params;
  if (const Route* route = match(req.method(), req.path(), &params)) {
    req.set_params(std::move(params));
    for (const auto& m : route->middleware) chain.push_back(&m);
    co_return co_await run(chain, 0, route->handler, route->takes_body ? &read_body : nullptr, req);
  }

  const std::string& path = req.path();
  std::string other;
  if (path.size() > 1 && path.back() == '/')
    other = path.substr(0, path.size() - 1);
  else
    other = path + "/";
  Handler terminal;
  if (match(req.method(), other, nullptr)) {
    // Leading slashes collapse to one, so "//host/" never redirects off-site.
    std::string_view target = other;
    while (target.size() > 1 && target[0] == '/' && target[1] == '/') target.remove_prefix(1);
    std::string location = path_escape(target);
    if (!req.raw_query().empty()) location += "?" + req.raw_query();
    // A HEAD that a GET route answers redirects as that GET does.
    const bool as_get =
        req.method() == Verb::get || (req.method() == Verb::head && !match_exact(Verb::head, other, nullptr));
    Status status = as_get ? Status::moved_permanently : Status::temporary_redirect;
    terminal = [status, location](Request&) -> boost::asio::awaitable<Response> {
      co_return redirect(status, location);
    };
  } else {
    terminal = [](Request&) -> boost::asio::awaitable<Response> {
      co_return text(Status::not_found, std::string(kNotFoundText));
    };
  }
  co_return co_await run(chain, 0, terminal, nullptr, req);
}

}  // namespace cvbgp::http
