// GET /api/asn/:asn, the per-ASN lookup report, and its console page
// /asn-lookup. Nothing is stored, saved or broadcast here.
//
// The report asks each edge in turn, up to 15 s per request: the route runs
// on the slow pool and may answer up to kAsnLookupAnswerDeadline late.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/area.hpp"
#include "api/customers/customer_store.hpp"
#include "api/route_table.hpp"
#include "fleet/edge_client.hpp"
#include "http/client.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/templates.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class RPKIValidator;
}

namespace cvbgp::api {

inline constexpr std::chrono::minutes kAsnLookupAnswerDeadline{5};

class AsnLookupRoutes {
 public:
  struct Deps {
    const CustomerStore& customers;
    bgp::Server& bgp;  // the edges, and the page's local ASN
    // Set by the start-up; null: no validator.
    const std::shared_ptr<policy::RPKIValidator>& rpki;
    const http::TemplateSet* templates;  // null: the page answers 500
    std::string version;                 // the build's version
    std::shared_ptr<http::HttpClient> http = nullptr;  // null: libcurl
    fleet::EdgeClientTimeouts timeouts = {};
  };
  AsnLookupRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  AsnLookupRoutes(const AsnLookupRoutes&) = delete;
  AsnLookupRoutes& operator=(const AsnLookupRoutes&) = delete;

  // The report and the page; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_lookup(http::Request& req);
  http::Response handle_page(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api
