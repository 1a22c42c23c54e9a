// One neighbour's received routes as operators read them, and the readers of
// one path's attributes behind them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "speaker/codec/attributes.hpp"

namespace cvbgp::bgp {

struct ReceivedRoute {
  std::string prefix;
  bool filtered = false;  // the import policy rejected it
  std::string next_hop;   // "" when the path has none
  std::vector<std::uint32_t> as_path;
  std::uint32_t origin_asn = 0;  // the last of as_path, 0 without one
  std::vector<std::string> communities;  // standard ones only, "%d:%d"
  bool best = false;

  friend bool operator==(const ReceivedRoute&, const ReceivedRoute&) = default;
};

void to_json(base::Json& j, const ReceivedRoute& r);
base::Result<void> decode_json(const base::Json& j, ReceivedRoute& out);

// NEXT_HOP, else the first MP_REACH_NLRI next hop, else "".
std::string path_next_hop(const speaker::Attributes& attributes);
// Every AS of every AS_PATH segment, sets included, in order.
std::vector<std::uint32_t> path_as_path(const speaker::Attributes& attributes);
// The COMMUNITIES attribute as "%d:%d" texts; large and extended ones are left out.
std::vector<std::string> path_communities(const speaker::Attributes& attributes);

}  // namespace cvbgp::bgp
