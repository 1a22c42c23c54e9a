// Where the control-plane syncer's documents land in the central instance:
// a POP's customers to the customer store and the POP's edge, its wave
// local-preference pair to the BGP server, and the default POP list.
//
// Calls block on the edges, the state file and the policy rebuild: the
// syncer runs them on a worker pool, with no store lock held.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/customers/customer_store.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "controlplane/appliers.hpp"
#include "fleet/customer_edges.hpp"
#include "fleet/fabric_table.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

class ControlPlaneApplier final : public controlplane::Applier, public controlplane::PolicyApplier {
 public:
  struct Deps {
    CustomerStore& customers;
    const fleet::CustomerEdges& edges;
    bgp::Server& bgp;
    fleet::FabricTable& fabrics;
    std::function<void()> save;  // rewrites the state file; blocking
  };
  explicit ControlPlaneApplier(Deps deps) : d_(std::move(deps)) {}

  // Stores the POP's customers, retires the ones of the POP no longer listed
  // (and, of a kept one, the addresses it lost) from the edge and the store,
  // saves, then pushes every given customer to the POP's edge. Without an
  // edge the customers are only stored. The last push failure, or success.
  base::Result<void> apply_pop(const base::Context& ctx, std::string_view pop,
                               const std::vector<store::Customer>& customers) override;
  // The wave local-preference pair; a change rebuilds the fabric policies.
  // Never fails.
  base::Result<void> apply_policy(const base::Context& ctx, std::string_view pop,
                                  const controlplane::Policy& policy) override;

 private:
  Deps d_;
};

// The short names, in lower case, of the edges with an API address, sorted
// by short name; empty when the edges cannot be listed.
std::vector<std::string> live_pops(bgp::Server& bgp);

}  // namespace cvbgp::api
