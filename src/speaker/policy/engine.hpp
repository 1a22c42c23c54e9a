// Defined sets, policies and their assignments, and their evaluation for
// the RIB. Management calls are serialised (the speaker's lock, and a lock
// of the engine's own); each publishes a new immutable snapshot, and each
// evaluation reads one snapshot without further locking.
//
// Import runs the neighbour's import assignment, then the global one; export
// the destination neighbour's export assignment, then the global one. A path
// must be accepted by both stages; modifications accumulate. An error
// changes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "speaker/policy_types.hpp"
#include "speaker/route_policy.hpp"

namespace cvbgp::speaker::policy {

struct Snapshot;

class Engine final : public RoutePolicy {
 public:
  Engine();
  ~Engine() override;

  // Creates the set or replaces every entry of the same-name set of its kind;
  // statements using it see the new entries at once.
  base::Result<void> add_defined_set(const DefinedSet& set);
  // Refused while a statement uses the set.
  base::Result<void> delete_defined_set(DefinedSetType type, std::string_view name);
  // By kind, then name.
  std::vector<DefinedSet> list_defined_sets(std::optional<DefinedSetType> type) const;
  // With reuse, a statement name that exists is taken as it stands, and
  // adding a policy again sets its statement list (so a repeated call is
  // idempotent); without reuse, an existing policy or statement name is an
  // error.
  base::Result<void> add_policy(const Policy& policy, bool reuse_existing_statements);
  // The policy, the statements no other policy uses, and its place in every
  // assignment.
  base::Result<void> delete_policy(std::string_view name);
  // By name.
  std::vector<Policy> list_policies() const;
  base::Result<void> add_assignment(const PolicyAssignment& assignment, AssignmentMode mode);
  // Names not assigned are passed over; `all` empties the list and resets
  // the default action to accept.
  base::Result<void> delete_assignment(const PolicyScope& scope, PolicyDirection direction,
                                       const std::vector<std::string>& names, bool all);
  base::Result<PolicyAssignment> list_assignment(const PolicyScope& scope, PolicyDirection direction) const;

  // A reject clears `changed`.
  Verdict evaluate_import(const PolicySubject& subject, const Attributes& in,
                          std::optional<Attributes>& changed) const override;
  Verdict evaluate_export(const PolicySubject& subject, const Attributes& in,
                          std::optional<Attributes>& changed) const override;
  bool import_is_trivial(const base::IpAddress* neighbor) const override;
  bool export_is_trivial() const override;
  // Only prefix conditions read the NLRI.
  bool import_reads_nlri(const base::IpAddress* neighbor) const override;
  bool export_reads_nlri(const base::IpAddress* neighbor) const override;
  // The statements export runs for `neighbor` once its neighbour conditions
  // are settled; null when a later condition reads the neighbour or an
  // action sets the next hop to self.
  std::optional<ExportShape> export_shape(const base::IpAddress& neighbor) const override;
  std::uint64_t version() const override { return version_.load(std::memory_order_acquire); }

 private:
  struct State;
  void publish();
  std::shared_ptr<const Snapshot> snapshot() const { return snapshot_.load(std::memory_order_acquire); }
  Verdict evaluate(PolicyDirection direction, const PolicySubject& subject, const Attributes& in,
                   std::optional<Attributes>& changed) const;

  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
  const std::uint64_t id_;
  std::atomic<std::shared_ptr<const Snapshot>> snapshot_;
  std::atomic<std::uint64_t> version_ = 0;  // bumped after each new snapshot
};

}  // namespace cvbgp::speaker::policy
