#include "api/server.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api {

// Each subsystem adds its rows here as its handlers land; a route whose
// handler does not exist yet is not registered.
void Server::setup_routes() {
  using http::Verb;
  using enum Access;

  if (auto static_files = embedded::admin_site().sub("static")) routes_.add_static(*static_files);

  routes_.add(public_route, Verb::get, "/health", [this](http::Request& req) { return handle_health(req); });
  setup_auth();
  setup_bgp_operation_routes();
  templates_.add_routes(routes_, pool(), slow_pool(), [this] { save_state(); });
}

}  // namespace cvbgp::api
