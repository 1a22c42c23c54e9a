// Differences -> ordered Junos configuration lines: deletions, creations,
// replacements, then BGP groups and neighbours. No "configure" or "commit".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "routerbgp/differences.hpp"

namespace cvbgp::routerbgp {

std::vector<std::string> apply_differences(const Differences& d);

// IPv6 (a prefix holding ":") lives in the inet6.0 table.
std::string add_discard_route(std::string_view prefix);
std::string delete_discard_route(std::string_view prefix);

}  // namespace cvbgp::routerbgp
