#include "routerbgp/live_config.hpp"

#include <algorithm>

namespace cvbgp::routerbgp {

std::vector<const LiveNeighbor*> LiveConfig::neighbors_in_group(std::string_view group) const {
  std::vector<const LiveNeighbor*> out;
  for (const auto& [key, n] : neighbors) {
    if (n.group == group) out.push_back(&n);
  }
  std::sort(out.begin(), out.end(), [](const LiveNeighbor* a, const LiveNeighbor* b) { return a->ip < b->ip; });
  return out;
}

bool LiveConfig::shows_group(std::string_view group) const {
  if (group_lines.contains(std::string(group))) return true;
  return std::any_of(neighbors.begin(), neighbors.end(), [&](const auto& e) { return e.second.group == group; });
}

}  // namespace cvbgp::routerbgp
