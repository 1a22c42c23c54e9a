// One path of the speaker as the route answers show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bgp/route.hpp"
#include "speaker/path.hpp"

namespace cvbgp::api::bgp_ops {

// NEXT_HOP, else the first MP_REACH_NLRI next hop, else "".
std::string extract_next_hop(const speaker::Path& path);
// Every AS of every segment, sets and sequences alike; empty without AS_PATH.
std::vector<std::uint32_t> extract_as_path(const speaker::Path& path);
// "igp", "egp", "incomplete"; "" without ORIGIN.
std::string extract_origin(const speaker::Path& path);
// Standard communities only, "%d:%d".
std::vector<std::string> extract_communities(const speaker::Path& path);
std::uint32_t extract_local_pref(const speaker::Path& path);  // 0 when absent
std::uint32_t extract_med(const speaker::Path& path);         // 0 when absent

// Which keys a listing fills beyond the attributes.
enum class RouteView : std::uint8_t {
  global,       // peer_ip from the path, age, origin
  received,     // origin; peer_ip set by the caller
  peer_search,  // neither origin, peer_ip nor age
};

bgp::Route render_route(const std::string& prefix, const speaker::Path& path, RouteView view);

}  // namespace cvbgp::api::bgp_ops
