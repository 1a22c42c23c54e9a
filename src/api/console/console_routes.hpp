// The console's pages of the BGP operations area: one whole HTML document a
// route, rendered from the embedded templates behind the page guard.
// Other areas register their own pages with page_data() and console_page().
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/area.hpp"
#include "api/console/page_data.hpp"
#include "api/route_table.hpp"
#include "bgp/operator.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/templates.hpp"

namespace cvbgp::api::console {

class ConsoleRoutes {
 public:
  struct Deps {
    const bgp::Operator& bgp;           // local ASN, edge lookups; outlives the routes
    const http::TemplateSet* templates;  // null: every page answers 500
    std::string version;                 // the build's version
  };
  // Edge lookups wait on the BGP server's lock: they run on the context's pool.
  ConsoleRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  ConsoleRoutes(const ConsoleRoutes&) = delete;
  ConsoleRoutes& operator=(const ConsoleRoutes&) = delete;

  // Registers the page routes in the console group; `this` must outlive the table.
  void add_to(RouteTable& routes);

  PageFrame frame() const { return {.version = deps_.version, .asn = deps_.bgp.local_asn()}; }

  http::Response handle_peer_detail(http::Request& req);
  http::Response handle_edge_detail(http::Request& req);
  http::Response handle_router_detail(http::Request& req);
  http::Response handle_setup(http::Request& req);

  // Set before the listener starts; read by every setup page.
  void set_wave_registry_url(std::string url) { wave_registry_url_ = std::move(url); }

 private:
  const AreaContext& ctx_;
  Deps deps_;
  std::string wave_registry_url_;
};

// The edge as its page reads it: the record's names, and whether it has an
// API secret (the secret itself never reaches a page).
base::Json edge_page_record(const bgp::Edge& edge);

}  // namespace cvbgp::api::console
