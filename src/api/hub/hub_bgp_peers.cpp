/*
 * Turns the operator's neighbour records into a JSON array, empty when there are none, and passes
 * a failed listing on as an error.
 */
#include "api/hub/hub_bgp_peers.hpp"

namespace cvbgp::api {

base::Result<base::Json> BgpPeerSource::list_neighbors(const base::Context& ctx) {
  auto neighbors = bgp_->list_neighbors(ctx);
  if (!neighbors) return base::fail(neighbors.error());
  base::Json list = base::Json::array();
  for (const auto& n : *neighbors) {
    base::Json j;
    to_json(j, n);
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace cvbgp::api
