// The operator's customers on the edges: each neighbour address of a
// customer is one customer peer, pushed to (or removed from) the edges that
// run the edge daemon.
//
// Every call makes a new edge client for the edge it talks to (15 s per
// request) and runs under the background context, so a push ends by
// completion or time-out, never with the request that asked for it. Calls
// block on the edges one request after the other: run them on a worker
// pool, with no store lock held.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bgp/edge.hpp"
#include "edge/customer_peer.hpp"
#include "fleet/edge_client.hpp"
#include "http/client.hpp"
#include "store/customer.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::fleet {

// Every customer peer carries every prefix of the customer, of both families.
inline constexpr std::uint32_t kCustomerPeerMaxPrefixesV6 = 50;

// The peer of the address at `index` of the customer's addresses.
edge::CustomerPeer customer_peer(const store::Customer& c, std::size_t index,
                                 const std::vector<edge::CustomerPrefix>& prefixes);
std::vector<edge::CustomerPrefix> customer_auth_prefixes(const store::Customer& c);

class CustomerEdges {
 public:
  struct Deps {
    bgp::Server& bgp;
    std::shared_ptr<http::HttpClient> http = nullptr;  // null: libcurl
    EdgeClientTimeouts timeouts = {};
  };
  explicit CustomerEdges(Deps deps) : deps_(std::move(deps)) {}

  // One POST per address, in order; a failure is logged and the next
  // address still sent. The last failure, or success (also with no address).
  base::Result<void> sync_to_edge(const bgp::Edge& edge, const store::Customer& c) const;
  // sync_to_edge() on every edge with an API address, by short name.
  base::Result<void> sync_to_all_edges(const store::Customer& c) const;
  // A control-plane customer to its POP's edge only, any other to every edge.
  base::Result<void> sync_scoped(const store::Customer& c) const;
  // One DELETE per address; failures are ignored. An address that is no IP
  // literal (an old state file) is never put into a path: it is logged.
  void remove_from_edge(const bgp::Edge& edge, const store::Customer& c) const;
  void remove_from_all_edges(const store::Customer& c) const;
  // The first edge with an API address whose short name is `pop` without
  // regard to case.
  std::optional<bgp::Edge> edge_for_pop(const base::Context& ctx, std::string_view pop) const;

 private:
  EdgeClient client_of(const bgp::Edge& edge) const;
  std::vector<bgp::Edge> api_edges(const base::Context& ctx) const;

  Deps deps_;
};

}  // namespace cvbgp::fleet
