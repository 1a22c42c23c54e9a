// The admin route table: registers each route in the group of its access
// class and remembers the class, so the table can be listed and checked.
//
// Built before serving and only read afterwards. The guards are looked up at
// request time, so they may be replaced until the listener starts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/access.hpp"
#include "http/assets.hpp"
#include "http/router.hpp"

namespace cvbgp::api {

// The body limit of a public route that takes a body and names none of its
// own: whoever reaches it needs no credentials, so it stays small.
inline constexpr std::size_t kPublicBodyLimit = 64 << 10;

struct RouteEntry {
  Access access;
  http::Verb method;
  std::string path;  // full pattern, "/api/peers/:ip"
  std::string guard;  // a guard of the route's own behind the class's, by name; empty: none

  friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

class RouteTable {
 public:
  explicit RouteTable(http::Router& router);
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  void set_guards(Guards guards) { guards_ = std::move(guards); }

  // `path` is below the class's group: "/peers" for Access::api is
  // "/api/peers", "/session" for Access::deployer "/api/deployer/session".
  // Console pages (GET in Access::console) answer HEAD as their GET;
  // another GET route does so when its options say head_from_get. A public
  // route without a body limit of its own gets kPublicBodyLimit.
  template <typename F>
  void add(Access access, http::Verb method, std::string_view path, F handler, http::RouteOptions options = {}) {
    if (access == Access::console && method == http::Verb::get) options.head_from_get = true;
    if (access == Access::public_route && options.body_limit == 0) options.body_limit = kPublicBodyLimit;
    http::Group& g = group(access);
    g.handle(method, path, std::move(handler), options);
    remember(access, method, g.prefix(), path);
  }

  // As add(), with `extra` run after the class's guard, named `guard_name`
  // in the table.
  template <typename F>
  void add_guarded(Access access, http::Verb method, std::string_view path, std::string guard_name,
                   http::Middleware extra, F handler, http::RouteOptions options = {}) {
    if (access == Access::public_route && options.body_limit == 0) options.body_limit = kPublicBodyLimit;
    http::Group g = group(access).group("", {std::move(extra)});
    g.handle(method, path, std::move(handler), options);
    remember(access, method, group(access).prefix(), path);
    entries_.back().guard = std::move(guard_name);
  }

  // GET and HEAD below "/static", public.
  void add_static(http::AssetTree tree);

  const std::vector<RouteEntry>& entries() const { return entries_; }

 private:
  http::Group& group(Access access);
  void remember(Access access, http::Verb method, std::string_view prefix, std::string_view path);
  http::Middleware guard(Access access);

  Guards guards_ = Guards::refuse_all();
  http::Group public_;
  http::Group websocket_;
  http::Group console_;
  http::Group api_;
  http::Group deployer_;
  std::vector<RouteEntry> entries_;
};

}  // namespace cvbgp::api
