#include "bgp/received_routes.hpp"

namespace cvbgp::bgp {

// Attributes come decoded in type-code order, so NEXT_HOP (3) stands before
// MP_REACH_NLRI (14) whenever a path carries both.
std::string path_next_hop(const speaker::Attributes& attributes) {
  if (attributes.next_hop) return attributes.next_hop->to_string();
  if (attributes.mp_next_hop) return attributes.mp_next_hop->to_string();
  return "";
}

std::vector<std::uint32_t> path_as_path(const speaker::Attributes& attributes) {
  if (!attributes.as_path) return {};
  return attributes.as_path->flat();
}

std::vector<std::string> path_communities(const speaker::Attributes& attributes) {
  std::vector<std::string> out;
  out.reserve(attributes.communities.size());
  for (auto c : attributes.communities) out.push_back(speaker::community_to_string(c));
  return out;
}

}  // namespace cvbgp::bgp
