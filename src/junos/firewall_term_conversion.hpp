// Builds the lines that move a term's inline addresses into a prefix list
// and make the term reference that list instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "junos/backbone.hpp"
#include "junos/firewall.hpp"

namespace cvbgp::junos {

// "source-address" → "source-prefix-list", and so on for the three address fields.
base::Result<std::string> prefix_list_ref_field(std::string_view address_field);

// 2n+1 lines for n addresses: the list entries, the reference, the deletes of
// the inline values. A term with `except` values on that field is refused.
base::Result<Lines> convert_term_addresses_commands(const FirewallFilterTerm& term, std::string_view address_field,
                                                    std::string_view prefix_list,
                                                    const std::vector<std::string>& addresses);

}  // namespace cvbgp::junos
