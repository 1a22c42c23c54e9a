// The BGP server's neighbour list as the peer-status broadcaster reads it.
#pragma once

#include <memory>

#include "api/hub/hub_peer_broadcaster.hpp"
#include "bgp/operator.hpp"

namespace cvbgp::api {

class BgpPeerSource final : public PeerStatusSource {
 public:
  explicit BgpPeerSource(std::shared_ptr<bgp::Operator> bgp) : bgp_(std::move(bgp)) {}
  base::Result<base::Json> list_neighbors(const base::Context& ctx) override;

 private:
  std::shared_ptr<bgp::Operator> bgp_;
};

}  // namespace cvbgp::api
