// The operator's own address space on a router: a prefix in the CORV/CORV6
// list, and the route that originates it (bgp-static or a discard static).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "junos/originated_routes.hpp"

namespace cvbgp::api {

struct AnnouncePrefix {
  std::string prefix;  // the network, canonical text
  bool is_ipv6 = false;
};

// "192.0.2.77/24" gives 192.0.2.0/24; an IPv4-mapped prefix becomes its IPv4
// prefix, so no IPv4 line ever carries an IPv6 length.
base::Result<AnnouncePrefix> parse_announce_prefix(std::string_view text);

// "CORV6" for IPv6, else "CORV".
std::string_view origin_list_name(bool is_ipv6);

// The one line that originates `prefix`; method "bgp-static" (or empty) or "discard".
base::Result<std::vector<std::string>> originate_commands(const AnnouncePrefix& prefix, std::string_view method);

// The line that removes `route`, with its prefix as the router writes it.
// Fails when the router's RIB name is no configuration name.
base::Result<std::string> withdraw_command(const junos::OriginatedRoute& route);

}  // namespace cvbgp::api
