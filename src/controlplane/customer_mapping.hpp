// A POP document's neighbours as customer records.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "controlplane/document.hpp"
#include "store/customer.hpp"

namespace cvbgp::controlplane {

// One customer per neighbour, in document order, named after the document's
// POP code as written. The first neighbour that fails fails the whole
// document ("neighbor <i> (asn <asn>): <cause>"): a POP is applied whole or
// not at all.
base::Result<std::vector<store::Customer>> to_customers(const Document& doc);

// Id "cp-<pop>-<asn>"; enabled only when owned and not pending cutover. The
// AS number is decimal digits only and every neighbour address an IP
// literal, as they end up in edge requests.
base::Result<store::Customer> to_customer(const Neighbor& n, std::string_view pop);

}  // namespace cvbgp::controlplane
