// The customer list below /api/customers and its console page. Every change
// is stored and the state file written before the edges are told, so a
// failed push loses nothing; changes to one customer are serialised from
// their lookup to the end of their push.
//
// Edge pushes block for up to 15 s per address and edge: every route runs
// on the slow pool and may answer up to kCustomerAnswerDeadline late.
#pragma once

#include <chrono>
#include <string>

#include "api/area.hpp"
#include "api/customers/customer_store.hpp"
#include "api/route_table.hpp"
#include "fleet/customer_edges.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/templates.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

inline constexpr std::chrono::minutes kCustomerAnswerDeadline{5};

class CustomerRoutes {
 public:
  struct Deps {
    CustomerStore& store;
    const fleet::CustomerEdges& edges;
    bgp::Server& bgp;                    // the page's local ASN
    const http::TemplateSet* templates;  // null: the page answers 500
    std::string version;                 // the build's version
    // `tavrin.console_url`, without trailing "/"; set by the start-up.
    const std::string& tavrin_console_url;
  };
  CustomerRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  CustomerRoutes(const CustomerRoutes&) = delete;
  CustomerRoutes& operator=(const CustomerRoutes&) = delete;

  // The nine API routes and the page; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_list(http::Request& req);
  http::Response handle_get(http::Request& req);
  http::Response handle_create(http::Request& req);
  http::Response handle_update(http::Request& req);
  http::Response handle_delete(http::Request& req);
  http::Response handle_add_prefix(http::Request& req);
  http::Response handle_remove_prefix(http::Request& req);
  http::Response handle_sync(http::Request& req);
  http::Response handle_sync_all(http::Request& req);
  http::Response handle_page(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api
