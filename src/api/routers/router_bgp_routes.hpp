// The BGP intent routes of a router: read the intent, set its local ASN and
// prefix lists, add, replace and delete upstreams and peers, and refresh a
// peer's import lists from its AS-set. None of them touches the router: what
// a change makes obsolete there is retired for the next sync.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "routers/router_bgp_store.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class RouterBGPRoutes {
 public:
  struct Deps {
    routers::RouterBGPStore& store;
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  // Reads run on the context's pool, changes that save the state file on its
  // slow pool, IRR queries on its router pool.
  RouterBGPRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(deps) {}

  // The IRRd server of the refresh ("host[:port]"); empty: the public one.
  // Set before serving.
  void set_whois_server(std::string server) { whois_server_ = std::move(server); }

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_intent_get(http::Request& req);
  http::Response handle_intent_put(http::Request& req);
  http::Response handle_upstream_create(http::Request& req);
  http::Response handle_upstream_update(http::Request& req);
  http::Response handle_upstream_delete(http::Request& req);
  http::Response handle_peer_create(http::Request& req);
  http::Response handle_peer_update(http::Request& req);
  http::Response handle_peer_delete(http::Request& req);
  http::Response handle_peer_irr_refresh(http::Request& req);

  // Runs the change, saves on success; 400 with the error otherwise.
  using Answer = std::function<http::Response(const routerbgp::Intent&)>;
  http::Response change_and_save(const http::Request& req, const routers::RouterBGPStore::Change& change,
                                 const Answer& answer);

  const AreaContext& ctx_;
  Deps d_;
  std::string whois_server_;
};

}  // namespace cvbgp::api
