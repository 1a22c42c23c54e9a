// The policy objects as defined: sets, statements, policies, assignments,
// with the checks that keep them consistent (names resolve, sets in use
// stay). Not thread-safe: the engine serialises the calls. Every call
// checks everything before it changes anything.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/ip.hpp"
#include "speaker/policy/compiled_set.hpp"
#include "speaker/policy/statement.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::speaker::policy {

class Registry {
 public:
  struct SetKey {
    DefinedSetType type;
    std::string name;
    auto operator<=>(const SetKey&) const = default;
  };
  // Per neighbour: the canonical address; global: empty.
  struct AssignmentKey {
    std::string neighbor;
    PolicyDirection direction;
    auto operator<=>(const AssignmentKey&) const = default;
  };
  struct StoredAssignment {
    std::vector<std::string> policies;
    DefaultAction default_action = DefaultAction::accept;
  };

  base::Result<void> add_defined_set(const DefinedSet& set);
  base::Result<void> delete_defined_set(DefinedSetType type, std::string_view name);
  std::vector<DefinedSet> list_defined_sets(std::optional<DefinedSetType> type) const;
  base::Result<void> add_policy(const Policy& policy, bool reuse_existing_statements);
  base::Result<void> delete_policy(std::string_view name);
  std::vector<Policy> list_policies() const;
  base::Result<void> add_assignment(const PolicyAssignment& assignment, AssignmentMode mode);
  base::Result<void> delete_assignment(const PolicyScope& scope, PolicyDirection direction,
                                       const std::vector<std::string>& names, bool all);
  base::Result<PolicyAssignment> list_assignment(const PolicyScope& scope, PolicyDirection direction) const;

  const std::map<SetKey, CheckedSet>& sets() const { return sets_; }
  const std::map<std::string, CheckedStatement, std::less<>>& statements() const { return statements_; }
  const std::map<std::string, std::vector<std::string>, std::less<>>& policies() const { return policies_; }
  const std::map<AssignmentKey, StoredAssignment>& assignments() const { return assignments_; }

 private:
  base::Result<AssignmentKey> assignment_key(const PolicyScope& scope, PolicyDirection direction) const;
  base::Result<void> check_references(const Statement& statement) const;
  // The policies that list the statement.
  std::size_t users(std::string_view statement) const;

  std::map<SetKey, CheckedSet> sets_;
  std::map<std::string, CheckedStatement, std::less<>> statements_;
  // Policy name → its statement names, in order.
  std::map<std::string, std::vector<std::string>, std::less<>> policies_;
  std::map<AssignmentKey, StoredAssignment> assignments_;
};

}  // namespace cvbgp::speaker::policy
