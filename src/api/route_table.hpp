// The admin route table: registers each route in the group of its access
// class and remembers the class, so the table can be listed and checked.
//
// Built before serving and only read afterwards. The guards are looked up at
// request time, so they may be replaced until the listener starts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/access.hpp"
#include "http/assets.hpp"
#include "http/router.hpp"

namespace cvbgp::api {

struct RouteEntry {
  Access access;
  http::Verb method;
  std::string path;  // full pattern, "/api/peers/:ip"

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
  template <typename F>
  void add(Access access, http::Verb method, std::string_view path, F handler, http::RouteOptions options = {}) {
    http::Group& g = group(access);
    g.handle(method, path, std::move(handler), options);
    remember(access, method, g.prefix(), path);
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
