// What the RIB evaluates against: every assignment with its statements in
// evaluation order, sets resolved. Immutable once published; a change of
// policy publishes a new one.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/ip.hpp"
#include "speaker/policy/actions.hpp"
#include "speaker/policy/compiled_set.hpp"
#include "speaker/route_policy.hpp"

namespace cvbgp::speaker::policy {

struct LinkedCondition {
  DefinedSetType type;
  bool invert;
  std::shared_ptr<const CompiledSet> set;
};

struct LinkedStatement {
  std::vector<LinkedCondition> conditions;
  std::shared_ptr<const CompiledActions> actions;
};

// The statements of the assignment's policies, policy after policy: a route
// action ends the assignment whichever policy it stands in.
struct LinkedAssignment {
  std::vector<std::shared_ptr<const LinkedStatement>> statements;
  DefaultAction default_action = DefaultAction::accept;
};

struct Snapshot {
  // Only assignments that can change or refuse a route are here.
  std::optional<LinkedAssignment> global_import;
  std::optional<LinkedAssignment> global_export;
  std::unordered_map<base::IpAddress, LinkedAssignment> neighbor_import;
  std::unordered_map<base::IpAddress, LinkedAssignment> neighbor_export;
};

}  // namespace cvbgp::speaker::policy
