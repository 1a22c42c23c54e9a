// What the customer API shows of a customer, and its answer for customers
// the control plane owns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "http/response.hpp"
#include "store/customer.hpp"

namespace cvbgp::api {

// The customer as answers and events carry it: the password is write-only,
// so only "has_password" tells whether one is set.
base::Json customer_answer(const store::Customer& c);

// The customer's page in the Tavrin console at `console_url` (no trailing
// "/"; empty gives the bare path): its peer page for a control-plane id,
// the peer list otherwise.
std::string tavrin_peer_url(std::string_view console_url, const store::Customer& c);

// 409 with the read-only object for a control-plane customer; none for any
// other, which the caller may change.
std::optional<http::Response> reject_control_plane_edit(std::string_view console_url, const store::Customer& c);

}  // namespace cvbgp::api
