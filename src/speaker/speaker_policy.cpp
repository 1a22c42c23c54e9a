// The speaker's policy calls: checked, serialised, handed to the engine.
#include "speaker/internal/speaker_impl.hpp"

namespace cvbgp::speaker {

base::Result<void> Speaker::add_defined_set(const base::Context& ctx, const DefinedSet& set) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return impl_->policy->add_defined_set(set);
}

base::Result<void> Speaker::delete_defined_set(const base::Context& ctx, DefinedSetType type, std::string_view name) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return impl_->policy->delete_defined_set(type, name);
}

base::Result<std::vector<DefinedSet>> Speaker::list_defined_sets(const base::Context& ctx,
                                                                 std::optional<DefinedSetType> type) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return base::fail(r.error());
  return impl_->policy->list_defined_sets(type);
}

base::Result<void> Speaker::add_policy(const base::Context& ctx, const Policy& policy, bool reuse_existing_statements) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return impl_->policy->add_policy(policy, reuse_existing_statements);
}

base::Result<void> Speaker::delete_policy(const base::Context& ctx, std::string_view name) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return impl_->policy->delete_policy(name);
}

base::Result<std::vector<Policy>> Speaker::list_policies(const base::Context& ctx) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return base::fail(r.error());
  return impl_->policy->list_policies();
}

base::Result<void> Speaker::add_policy_assignment(const base::Context& ctx, const PolicyAssignment& assignment,
                                                  AssignmentMode mode) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  if (!assignment.scope.is_global()) {
    // A neighbour's assignment needs the neighbour.
    auto a = base::IpAddress::parse(assignment.scope.neighbor);
    if (!a || !impl_->configured.contains(*a)) return base::fail("peer {} not found", assignment.scope.neighbor);
  }
  return impl_->policy->add_assignment(assignment, mode);
}

base::Result<void> Speaker::delete_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                                     PolicyDirection direction, const std::vector<std::string>& names,
                                                     bool all) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  return impl_->policy->delete_assignment(scope, direction, names, all);
}

base::Result<PolicyAssignment> Speaker::list_policy_assignment(const base::Context& ctx, const PolicyScope& scope,
                                                               PolicyDirection direction) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return base::fail(r.error());
  return impl_->policy->list_assignment(scope, direction);
}

}  // namespace cvbgp::speaker
