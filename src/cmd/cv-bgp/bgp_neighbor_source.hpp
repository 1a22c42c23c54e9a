// The BGP server's neighbour listing as the metrics collector reads it.
#pragma once

#include "bgp/operator.hpp"
#include "metrics/collector.hpp"

namespace cvbgp::cmd {

class BgpNeighborSource final : public metrics::NeighborSource {
 public:
  explicit BgpNeighborSource(bgp::Operator& server) : server_(server) {}
  base::Result<std::vector<metrics::NeighborSample>> list_neighbors(const base::Context& ctx) override;

 private:
  bgp::Operator& server_;
};

}  // namespace cvbgp::cmd
