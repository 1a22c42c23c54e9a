// Checks for the address and area values of the backbone builders, beside
// the general ones of junos/quoting.hpp.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace cvbgp::junos::internal {

// An IPv4 or IPv6 address without a length; `kind` names it in the error.
base::Result<void> check_address(std::string_view kind, std::string_view value);
// An IPv4 interface address with its length, such as 10.254.0.0/31.
base::Result<void> check_ipv4_with_length(std::string_view kind, std::string_view value);
// An IS-IS area: a two-digit AFI and up to six groups of four hex digits ("49.0001").
base::Result<void> check_isis_area(std::string_view area);

}  // namespace cvbgp::junos::internal
