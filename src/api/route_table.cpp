/*
 * Sorts routes into one router group per access class and records each registration in a list.
 * Every group but the public one carries a middleware that chooses its guard when a request
 * arrives. That middleware holds a pointer to the table, so the table must stay alive, at the same
 * address, for as long as the router serves.
 */
#include "api/route_table.hpp"

#include "http/static_files.hpp"

namespace cvbgp::api {

RouteTable::RouteTable(http::Router& router)
    : public_(router.root()),
      websocket_(router.group("", {guard(Access::websocket)})),
      console_(router.group("", {guard(Access::console)})),
      api_(router.group("/api", {guard(Access::api)})),
      deployer_(router.group("/api/deployer", {guard(Access::deployer)})) {}

http::Middleware RouteTable::guard(Access access) {
  // The slot is read per request, so guards set after registration apply.
  return [this, access](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    // The websocket class has no branch of its own: it takes the api guard, as does any class not
    // named here.
    const http::Middleware& g = access == Access::console    ? guards_.console
                                : access == Access::deployer ? guards_.deployer
                                                             : guards_.api;
    co_return co_await g(req, next);
  };
}

http::Group& RouteTable::group(Access access) {
  switch (access) {
    case Access::websocket: return websocket_;
    case Access::console: return console_;
    case Access::api: return api_;
    case Access::deployer: return deployer_;
    case Access::public_route: break;
  }
  return public_;
}

void RouteTable::remember(Access access, http::Verb method, std::string_view prefix, std::string_view path) {
  std::string full;
  // A root prefix adds nothing, otherwise "/" and "/login" would be listed as "//login"; "/api"
  // and "/peers" give "/api/peers".
  if (prefix.empty() || prefix == "/")
    full = std::string(path);
  else
    full = std::string(prefix) + std::string(path);
  entries_.push_back({access, method, std::move(full)});
}

void RouteTable::add_static(http::AssetTree tree) {
  http::serve_static(public_, "/static", std::move(tree));
  remember(Access::public_route, http::Verb::get, "", "/static/*filepath");
  remember(Access::public_route, http::Verb::head, "", "/static/*filepath");
}

}  // namespace cvbgp::api
