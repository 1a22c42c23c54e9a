// Neighbour addresses that reach the BGP server from the edge API must be
// IP addresses; anything else is refused before the speaker sees it.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace cvbgp::edge::api {

// Fails with "invalid neighbor address: <text>" unless `text` is an IPv4 or
// IPv6 address as written (no prefix length, no host name).
base::Result<void> check_neighbor_address(std::string_view text);

}  // namespace cvbgp::edge::api
