/*
 * Turns a speaker path into the route shown in answers. render_route() calls the extractors, which
 * give an empty value or 0 when the path has no attributes, then adds the fields its view asks
 * for.
 */
#include "api/bgp_ops/route_render.hpp"

#include "bgp/received_routes.hpp"

namespace cvbgp::api::bgp_ops {

std::string extract_next_hop(const speaker::Path& path) {
  return path.attributes ? bgp::path_next_hop(*path.attributes) : "";
}

std::vector<std::uint32_t> extract_as_path(const speaker::Path& path) {
  return path.attributes ? bgp::path_as_path(*path.attributes) : std::vector<std::uint32_t>{};
}

std::string extract_origin(const speaker::Path& path) {
  if (!path.attributes || !path.attributes->origin) return "";
  switch (*path.attributes->origin) {
    case speaker::Origin::igp: return "igp";
    case speaker::Origin::egp: return "egp";
    // Takes INCOMPLETE and any other value.
    default: return "incomplete";
  }
}

std::vector<std::string> extract_communities(const speaker::Path& path) {
  return path.attributes ? bgp::path_communities(*path.attributes) : std::vector<std::string>{};
}

std::uint32_t extract_local_pref(const speaker::Path& path) {
  // An absent LOCAL_PREF and one sent as 0 look the same in the answer; MED behaves likewise.
  return path.attributes ? path.attributes->local_pref.value_or(0) : 0;
}

std::uint32_t extract_med(const speaker::Path& path) {
  return path.attributes ? path.attributes->med.value_or(0) : 0;
}

bgp::Route render_route(const std::string& prefix, const speaker::Path& path, RouteView view) {
  bgp::Route r{
      .prefix = prefix,
      .next_hop = extract_next_hop(path),
      .as_path = extract_as_path(path),
      .local_pref = extract_local_pref(path),
      .med = extract_med(path),
      .communities = extract_communities(path),
      .best = path.best,
  };
  if (view != RouteView::peer_search) r.origin = extract_origin(path);
  // The other views leave both fields at their defaults, and a caller may fill peer_ip afterwards.
  // `age` receives the time the path was learned in Unix seconds, not an elapsed time.
  if (view == RouteView::global) {
    r.peer_ip = path.source;
    r.age = base::unix_seconds(path.learned);
  }
  return r;
}

}  // namespace cvbgp::api::bgp_ops
