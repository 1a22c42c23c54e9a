// The edge list kept for resolving an address to the edge it belongs to.
// Its lock is its own and is never held together with the server's.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bgp/edge.hpp"

namespace cvbgp::bgp {

struct ResolveResult {
  std::string edge_id;
  std::string short_name;
  std::string location;
};

class EdgeResolver {
 public:
  // Replaces the edge list and empties the cache.
  void replace(std::vector<Edge> edges);
  // The edge an address belongs to. Edges carry no networks yet, so every
  // address is unresolved.
  std::optional<ResolveResult> resolve(std::string_view address) const;
  std::vector<Edge> edges() const;

 private:
  struct CacheEntry {
    std::string edge_id;
    std::string short_name;
    std::string network;
  };
  mutable std::shared_mutex mu_;
  std::vector<Edge> edges_;
  std::vector<CacheEntry> cache_;
};

}  // namespace cvbgp::bgp
