// The routes of status, peers, prefixes, edges and fabrics, all below /api.
// Their handlers call the BGP server, whose locks a policy compile may hold
// for a while: they run on the worker pool. Changes save the state file and
// may push to an edge: they run on the slow pool, so that reads keep
// answering while an edge is slow.
#include "api/bgp_ops/policy_ops_routes.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "api/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {

void Server::setup_bgp_operation_routes() {
  using http::Verb;
  auto pool_for = [this](Verb verb) -> base::WorkerPool& { return verb == Verb::get ? pool() : slow_pool(); };
  auto add = [&](Verb verb, std::string_view path, http::Response (Server::*handler)(http::Request&)) {
    routes_.add(Access::api, verb, path,
                http::on_pool(pool_for(verb), [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };

  add(Verb::get, "/status", &Server::handle_status);
  add(Verb::get, "/peers", &Server::handle_list_peers);
  add(Verb::post, "/peers", &Server::handle_create_peer);
  add(Verb::get, "/peers/:ip", &Server::handle_get_peer);
  add(Verb::put, "/peers/:ip", &Server::handle_update_peer);
  add(Verb::delete_, "/peers/:ip", &Server::handle_delete_peer);
  routes_.add(Access::api, Verb::post, "/peers/:ip/disable",
              http::on_pool(slow_pool(), [this](http::Request& req) { return handle_set_peer_enabled(req, false); }));
  routes_.add(Access::api, Verb::post, "/peers/:ip/enable",
              http::on_pool(slow_pool(), [this](http::Request& req) { return handle_set_peer_enabled(req, true); }));
  add(Verb::post, "/peers/:ip/prefixes", &Server::handle_add_prefix);
  add(Verb::delete_, "/peers/:ip/prefixes/:pfxid", &Server::handle_remove_prefix);

  add(Verb::get, "/edges", &Server::handle_list_edges);
  add(Verb::post, "/edges", &Server::handle_create_edge);
  add(Verb::put, "/edges/:id", &Server::handle_update_edge);
  add(Verb::delete_, "/edges/:id", &Server::handle_delete_edge);
  add(Verb::get, "/edges/:id/config", &Server::handle_edge_config);
  add(Verb::get, "/edges/:id/edge-config", &Server::handle_edge_rr_config);
  add(Verb::get, "/fabrics", &Server::handle_list_fabrics);
  add(Verb::post, "/fabrics", &Server::handle_create_fabric);
  add(Verb::delete_, "/fabrics/:id", &Server::handle_delete_fabric);
  add(Verb::get, "/resolve/:ip", &Server::handle_resolve_ip);

  // Policy rules, validation, communities, the neighbour summary and the manual sync.
  policy_ops_routes_ = std::make_unique<bgp_ops::PolicyOpsRoutes>(*this);
  policy_ops_routes_->add_to(routes_);

  // Route counts, searches and the looking glass.
  route_search_routes_ = std::make_unique<bgp_ops::RouteSearchRoutes>(bgp_ops::RouteSearchRoutes::Deps{
      .bgp = bgp_, .rpki = [this] { return rpki_; }, .pool = pool()});
  route_search_routes_->add_to(routes_);
}

}  // namespace cvbgp::api
