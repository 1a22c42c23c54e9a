// Reader of the prefixes a router originates itself (aggregate, bgp-static,
// static discard/reject), from the set form of "routing-options", and the
// one text form under which prefixes are compared.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace cvbgp::junos {

struct OriginatedRoute {
  std::string type;  // "aggregate", "bgp-static", "discard" or "reject"
  std::string raw;   // the prefix as written
  std::string rib;   // such as inet6.0; empty for the default table
};

// The network form of a CIDR prefix ("2001:DB8:0::/32" gives "2001:db8::/32");
// any other text comes back trimmed and otherwise unchanged.
std::string canonical_cidr(std::string_view text);

// Keyed by canonical_cidr of the prefix; a later line for the same key wins.
std::map<std::string, OriginatedRoute> parse_originated_routes(std::string_view text);

base::Json to_json(const OriginatedRoute& r);

}  // namespace cvbgp::junos
