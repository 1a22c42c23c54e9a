// Checks for the values that builders put into Junos configuration lines, so
// that no value can end a line, close a quote or start another command.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace cvbgp::junos::internal {

// A physical or logical interface such as et-0/0/1, xe-0/0/0.100 or irb.100.
base::Result<void> check_interface(std::string_view name);
// A configuration object name (group, policy, list, filter, term, VLAN);
// `kind` names it in the error.
base::Result<void> check_name(std::string_view kind, std::string_view value);
// Text written between double quotes: printable, no quote, no backslash.
base::Result<void> check_quoted(std::string_view kind, std::string_view value);
// An IPv4 or IPv6 address without a length.
base::Result<void> check_address(std::string_view kind, std::string_view value);
// An IPv4 interface address with its length, such as 10.254.0.0/31.
base::Result<void> check_ipv4_with_length(std::string_view kind, std::string_view value);
// An IS-IS area: a two-digit AFI and up to six groups of four hex digits ("49.0001").
base::Result<void> check_isis_area(std::string_view area);
// A prefix or a bare address, IPv4 or IPv6.
base::Result<void> check_prefix(std::string_view kind, std::string_view value);

}  // namespace cvbgp::junos::internal
