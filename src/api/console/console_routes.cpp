/*
 * Registers the console pages and renders each one from its template with the frame's data. Pages
 * that need no keys of their own come from a table and share one handler; the others add keys
 * taken from the path, the configuration or an edge lookup. Most handlers do no lookup of the
 * thing shown and leave that to the page; the edge page alone fetches its record first.
 */
#include "api/console/console_routes.hpp"

#include "api/console/console_page.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api::console {
namespace {

// One row of the table below: the route, its template and the page title. The views point at
// string literals, so copies of a row stay valid for the whole run.
struct StaticPage {
  std::string_view path;
  std::string_view file;
  std::string_view title;
};

// Pages that need nothing but the frame's data.
constexpr StaticPage kStaticPages[] = {
    {"/", "dashboard.html", "cv-bgp Dashboard"},
    {"/peers", "peers.html", "Peer Management"},
    {"/routes", "routes.html", "Routes / Looking Glass"},
    {"/communities", "communities.html", "BGP Communities"},
    {"/edges", "edges.html", "Edge Daemons"},
    {"/policies", "policies.html", "Policy Engine"},
    {"/config", "config.html", "System & Configuration"},
    {"/routers", "routers.html", "Router Management"},
    {"/waves", "waves.html", "Backbone Waves"},
    {"/shared-lists", "shared_lists.html", "Shared Prefix Lists"},
    {"/shared-filters", "shared_filters.html", "Shared Firewall Filters"},
    {"/deployer", "deployer.html", "Deployer"},
};

}  // namespace

// Builds the edge object by hand, so a field added to bgp::Edge stays out of the page until it is
// listed here. The secret is reduced to a flag: an empty one gives false, anything else true.
base::Json edge_page_record(const bgp::Edge& edge) {
  return {{"ID", edge.id},
          {"ShortName", edge.short_name},
          {"Name", edge.name},
          {"Location", edge.location},
          {"PeerIP", edge.peer_ip},
          {"APIURL", edge.api_url},
          {"HasAPISecret", !edge.api_secret.empty()},
          {"ASN", edge.asn},
          {"IsEnabled", edge.is_enabled},
          {"IsRRClient", edge.is_rr_client}};
}

void ConsoleRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  for (const StaticPage& p : kStaticPages) {
    // The row is captured by value, because `p` names the loop's variable while the handler runs
    // much later. frame() is called inside the handler, so each request reads the local ASN
    // afresh.
    routes.add(Access::console, Verb::get, p.path, [this, p](http::Request& req) {
      return console_page(deps_.templates, http::Status::ok, p.file, page_data(req, p.title, frame()));
    });
  }
  routes.add(Access::console, Verb::get, "/peers/:ip", [this](http::Request& req) { return handle_peer_detail(req); });
  routes.add(Access::console, Verb::get, "/setup", [this](http::Request& req) { return handle_setup(req); });
  routes.add(Access::console, Verb::get, "/routers/:id",
             [this](http::Request& req) { return handle_router_detail(req); });
  routes.add(Access::console, Verb::get, "/edges/:id",
             http::on_pool(ctx_.pool, [this](http::Request& req) { return handle_edge_detail(req); }));
}

http::Response ConsoleRoutes::handle_peer_detail(http::Request& req) {
  // The path text as given: the page asks the API for the peer itself.
  base::Json keys = {{"peerIP", std::string(req.param("ip"))}};
  return console_page(deps_.templates, http::Status::ok, "peer_detail.html", page_data(req, "Peer Detail", frame(), keys));
}

http::Response ConsoleRoutes::handle_router_detail(http::Request& req) {
  // Any id: the page asks the API and shows its "router not found" itself.
  base::Json keys = {{"routerID", std::string(req.param("id"))}};
  return console_page(deps_.templates, http::Status::ok, "router_detail.html",
                      page_data(req, "Router Detail", frame(), keys));
}

http::Response ConsoleRoutes::handle_setup(http::Request& req) {
  // Checked at configuration load: an http or https address, or empty.
  base::Json keys = {{"waveRegistryURL", wave_registry_url_}};
  return console_page(deps_.templates, http::Status::ok, "setup.html", page_data(req, "POP Setup", frame(), keys));
}

http::Response ConsoleRoutes::handle_edge_detail(http::Request& req) {
  // A copy of the path text, used both for the lookup and as the page's "edgeID" key.
  const std::string id(req.param("id"));
  auto edge = deps_.bgp.get_edge(req.context(), id);
  // Whatever the reason the lookup gave no edge, the answer is a 404 that still shows a full page:
  // the dashboard template under another title, without the edge keys.
  if (!edge)
    return console_page(deps_.templates, http::Status::not_found, "dashboard.html", page_data(req, "Edge Not Found", frame()));
  base::Json keys = {{"edgeID", id}, {"edge", edge_page_record(*edge)}};
  return console_page(deps_.templates, http::Status::ok, "edge_detail.html",
              page_data(req, edge->short_name + " - Edge Management", frame(), keys));
}

}  // namespace cvbgp::api::console
