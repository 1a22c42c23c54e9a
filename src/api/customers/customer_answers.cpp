/*
 * Shapes customers for answers and events, and refuses edits of those the control plane owns,
 * pointing the caller to the page where they can be edited.
 */
#include "api/customers/customer_answers.hpp"

#include <fmt/format.h>

#include "http/url.hpp"

namespace cvbgp::api {

base::Json customer_answer(const store::Customer& c) {
  // Starts from the full record, so a new field of the customer shows up in answers unless it is
  // erased here as the password is.
  base::Json j = c;
  j.erase("password");
  j["has_password"] = !c.password.empty();
  return j;
}

std::string tavrin_peer_url(std::string_view console_url, const store::Customer& c) {
  const std::string pop = c.control_plane_pop();
  if (pop.empty()) return fmt::format("{}/infra/ipam/bgp/peer", console_url);
  // ASN 65001 at POP "fra" gives "/infra/ipam/bgp/peer/65001?location=fra" after the console
  // address. The POP is escaped because it lands in a query value.
  return fmt::format("{}/infra/ipam/bgp/peer/{}?location={}", console_url, c.peer_asn, http::query_escape(pop));
}

std::optional<http::Response> reject_control_plane_edit(std::string_view console_url, const store::Customer& c) {
  if (!c.is_control_plane()) return std::nullopt;
  return http::json(http::Status::conflict,
                    base::Json{{"error",
                                "customer is managed by the PHP control plane and is read-only here \u2014 edit it "
                                "in Tavrin"},
                               {"edit_url", tavrin_peer_url(console_url, c)},
                               {"source", "control-plane"},
                               {"read_only", true}});
}

}  // namespace cvbgp::api
