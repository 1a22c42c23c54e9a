// What the legacy sync and its webhook use of the BGP server; `Server` is the
// one implementation, tests put a fake behind it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/edge.hpp"
#include "bgp/neighbor.hpp"
#include "bgp/prefix.hpp"

namespace cvbgp::bgp {

// A forward declaration is enough, since the rule is only passed by reference here.
struct FlowSpecRule;

// Operations that take a context return a Result and can fail. The four without one, get_prefixes,
// set_prefixes, local_asn and stop, have no way to report an error.
class Operator {
 public:
  // Virtual so that an implementation can be destroyed through an Operator pointer.
  virtual ~Operator() = default;

  virtual base::Result<void> add_community_policy(const base::Context& ctx, std::string_view name,
                                                  const PeerType& peer_type,
                                                  const std::vector<std::string>& communities) = 0;
  virtual base::Result<void> add_edge(const base::Context& ctx, Edge edge) = 0;
  // `Server` keeps no copy of the rule, so the caller must hold on to it for the removal.
  virtual base::Result<void> add_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) = 0;
  virtual base::Result<void> add_ibgp_neighbor(const base::Context& ctx, std::string_view address,
                                               std::string_view name, std::string_view description) = 0;
  // With `Server`, an address already present is updated instead of refused.
  virtual base::Result<void> add_neighbor(const base::Context& ctx, Neighbor neighbor) = 0;
  virtual base::Result<void> add_prefix_filter(const base::Context& ctx, std::string_view key,
                                               const std::vector<Prefix>& prefixes) = 0;
  virtual base::Result<void> assign_import_policy(const base::Context& ctx, std::string_view address,
                                                  std::string_view key) = 0;
  virtual base::Result<Edge> get_edge(const base::Context& ctx, std::string_view id) const = 0;
  // Looks up by address, not by the record's id; a missing neighbour is an error.
  virtual base::Result<Neighbor> get_neighbor(const base::Context& ctx, std::string_view address) const = 0;
  virtual std::vector<Prefix> get_prefixes(std::string_view key) const = 0;
  virtual base::Result<std::vector<Edge>> list_edges(const base::Context& ctx) = 0;
  // Not const, unlike get_neighbor: `Server` refreshes its stored live values during the call.
  virtual base::Result<std::vector<Neighbor>> list_neighbors(const base::Context& ctx) = 0;
  virtual std::uint32_t local_asn() const = 0;
  virtual base::Result<void> remove_edge(const base::Context& ctx, std::string_view id) = 0;
  // Needs the full rule, not just its id, because `Server` rebuilds the path to withdraw from it.
  virtual base::Result<void> remove_flow_spec_rule(const base::Context& ctx, const FlowSpecRule& rule) = 0;
  // `Server` also drops the import policy tied to the address.
  virtual base::Result<void> remove_neighbor(const base::Context& ctx, std::string_view address) = 0;
  virtual base::Result<void> remove_prefix_filter(const base::Context& ctx, std::string_view key) = 0;
  virtual void set_prefixes(std::string_view key, std::vector<Prefix> prefixes) = 0;
  virtual void stop() = 0;
  virtual base::Result<void> update_neighbor(const base::Context& ctx, Neighbor neighbor) = 0;
};

}  // namespace cvbgp::bgp
