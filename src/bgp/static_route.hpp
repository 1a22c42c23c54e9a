// A route the central speaker originates towards chosen edges; the edge
// state file and the edge API keep the same form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::bgp {

struct StaticRoute {
  std::string id;
  std::string prefix;       // CIDR, IPv4 or IPv6
  std::string prefix_type;  // kept; the family comes from the prefix itself
  std::string description;
  std::vector<std::string> edge_ids;
  std::vector<std::string> communities;
  std::uint32_t local_pref = 0;  // 0 means 100
  bool is_active = false;

  friend bool operator==(const StaticRoute&, const StaticRoute&) = default;
};

void to_json(base::Json& j, const StaticRoute& r);
base::Result<void> decode_json(const base::Json& j, StaticRoute& out);

}  // namespace cvbgp::bgp
