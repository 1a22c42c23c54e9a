// Customer peers of the central on their edges: the edge's copy of a
// central neighbour and its push to the edge's API.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/neighbor.hpp"
#include "edge/customer_peer.hpp"
#include "http/client.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::fleet {

// The edge's copy of `n`. The capabilities are the ones the operator wrote,
// not the central's default: empty, the edge applies its own.
edge::CustomerPeer customer_peer_of(const bgp::Neighbor& n, std::vector<std::string> requested_capabilities);

// What became of a push: none when nothing was pushed (no edge named, or the
// edge has no API), else whether the edge took it and, if not, why.
struct ProvisionOutcome {
  bool pushed = false;
  std::optional<base::Error> error;  // set when the edge did not take it
};

class CustomerProvisioner {
 public:
  struct Deps {
    bgp::Server& bgp;
    std::shared_ptr<http::HttpClient> http = nullptr;  // null: libcurl
  };
  explicit CustomerProvisioner(Deps deps) : deps_(std::move(deps)) {}

  // Pushes `n` to its edge (n.edge_id) when that edge runs the edge daemon.
  // Blocks on the edge's API; the outcome is logged and returned, never the
  // caller's failure: the central session stands without it.
  ProvisionOutcome provision(const base::Context& ctx, const bgp::Neighbor& n,
                             const std::vector<std::string>& requested_capabilities) const;

 private:
  Deps deps_;
};

}  // namespace cvbgp::fleet
