#include "bgp/edge_resolver.hpp"

#include <mutex>

namespace cvbgp::bgp {

void EdgeResolver::replace(std::vector<Edge> edges) {
  std::unique_lock lock(mu_);
  edges_ = std::move(edges);
  cache_.clear();
}

std::optional<ResolveResult> EdgeResolver::resolve(std::string_view) const { return std::nullopt; }

std::vector<Edge> EdgeResolver::edges() const {
  std::shared_lock lock(mu_);
  return edges_;
}

}  // namespace cvbgp::bgp
