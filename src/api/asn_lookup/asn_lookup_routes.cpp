/*
 * Answers a lookup of one AS number in two forms: a JSON report gathered live, and a console page
 * rendered from a template. The JSON handler only checks the number and collects the inputs;
 * build_asn_report asks the edges, under the request's own context.
 */
#include "api/asn_lookup/asn_lookup_routes.hpp"

#include "api/asn_lookup/asn_report.hpp"
#include "api/console/console_page.hpp"
#include "api/console/page_data.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"
#include "policy/rpki_validator.hpp"

namespace cvbgp::api {

void AsnLookupRoutes::add_to(RouteTable& routes) {
  routes.add(Access::api, http::Verb::get, "/asn/:asn",
             http::on_pool(ctx_.slow_pool, [this](http::Request& r) { return handle_lookup(r); }),
             {.answer_deadline = kAsnLookupAnswerDeadline});
  routes.add(Access::console, http::Verb::get, "/asn-lookup", [this](http::Request& r) { return handle_page(r); });
}

http::Response AsnLookupRoutes::handle_lookup(http::Request& req) {
  auto asn = asn_lookup::parse_lookup_asn(req.param("asn"));
  if (!asn) return http::error(http::Status::bad_request, asn_lookup::kInvalidAsn);

  // Stored records are never changed in place: they stay valid while held.
  const auto records = deps_.customers.list();
  // Holding a copy of the shared pointer keeps this validator alive until the report is built,
  // even if the pointer behind deps_.rpki is replaced meanwhile.
  const std::shared_ptr<policy::RPKIValidator> rpki = deps_.rpki;
  asn_lookup::AsnReportInputs in{.asn = *asn, .rpki = rpki.get()};
  for (const auto& c : records) in.customers.push_back(c.get());
  // A failed listing does not fail the request: in.edges stays empty and the report goes on with
  // what the customer store knows.
  if (auto edges = deps_.bgp.list_edges(req.context())) in.edges = std::move(*edges);
  in.client_for = [this](const bgp::Edge& e) {
    return fleet::EdgeClient(e.api_url, e.api_secret, deps_.http, deps_.timeouts);
  };
  return http::json(base::Json(asn_lookup::build_asn_report(req.context(), in)));
}

http::Response AsnLookupRoutes::handle_page(http::Request& req) {
  const console::PageFrame frame{.version = deps_.version, .asn = deps_.bgp.local_asn()};
  return console::console_page(deps_.templates, http::Status::ok, "asn_lookup.html",
                               console::page_data(req, "ASN Lookup", frame));
}

}  // namespace cvbgp::api
