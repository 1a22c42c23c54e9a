// Defined sets, policies and their assignments, and their evaluation for
// the RIB. Changes are serialised by the speaker's management lock; the RIB
// evaluates against the snapshot published by the last change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "speaker/policy_types.hpp"
#include "speaker/route_policy.hpp"

namespace cvbgp::speaker::policy {

class Engine final : public RoutePolicy {
 public:
  Engine();
  ~Engine() override;

  base::Result<void> add_defined_set(const DefinedSet& set);
  base::Result<void> delete_defined_set(DefinedSetType type, std::string_view name);
  std::vector<DefinedSet> list_defined_sets(std::optional<DefinedSetType> type) const;
  base::Result<void> add_policy(const Policy& policy, bool reuse_existing_statements);
  base::Result<void> delete_policy(std::string_view name);
  std::vector<Policy> list_policies() const;
  base::Result<void> add_assignment(const PolicyAssignment& assignment, AssignmentMode mode);
  base::Result<void> delete_assignment(const PolicyScope& scope, PolicyDirection direction,
                                       const std::vector<std::string>& names, bool all);
  PolicyAssignment list_assignment(const PolicyScope& scope, PolicyDirection direction) const;

  Verdict evaluate_import(const PolicySubject& subject, const Attributes& in,
                          std::optional<Attributes>& changed) const override;
  Verdict evaluate_export(const PolicySubject& subject, const Attributes& in,
                          std::optional<Attributes>& changed) const override;
  bool import_is_trivial(const base::IpAddress* neighbor) const override;
  bool export_is_trivial() const override;
};

}  // namespace cvbgp::speaker::policy
