/*
 * Keeps sets, statements, policies and assignments in four maps that refer to each other by name.
 * Statements enter and leave only through policies: add_policy() stores the new ones, and both it
 * and delete_policy() erase those that no policy lists any more. Assignments are accepted only for
 * known policies, and deleting a policy takes its name out of them. Because references are names,
 * link() has to run again before a change shows in a snapshot.
 */
#include "speaker/policy/registry.hpp"

#include <algorithm>

#include "speaker/policy/assignment_list.hpp"

namespace cvbgp::speaker::policy {

namespace {

std::string_view direction_name(PolicyDirection d) { return d == PolicyDirection::import_ ? "import" : "export"; }

std::string scope_name(const PolicyScope& scope, PolicyDirection d) {
  if (scope.is_global()) return fmt::format("global {} assignment", direction_name(d));
  return fmt::format("{} assignment of {}", direction_name(d), scope.neighbor);
}

}  // namespace

// A set of the same type and name is replaced, even while in use: statements hold its name, so the
// next link() picks up the new content. The type is part of the key, so sets of different types
// may share a name.
base::Result<void> Registry::add_defined_set(const DefinedSet& set) {
  auto checked = compile_set(set);
  if (!checked) return base::fail(checked.error());
  sets_.insert_or_assign(SetKey{set.type, set.name}, std::move(*checked));
  return {};
}

base::Result<void> Registry::delete_defined_set(DefinedSetType type, std::string_view name) {
  auto it = sets_.find(SetKey{type, std::string(name)});
  if (it == sets_.end()) return base::fail("{} {} not found", set_kind_name(type), name);
  // A set in use must stay, because link_statements() looks up each referenced set with at(),
  // which throws when the key is missing.
  for (const auto& [statement, checked] : statements_) {
    for (const auto& ref : set_references(checked.definition.conditions)) {
      if (ref.type == type && *ref.name == name) {
        return base::fail("{} {} is used by statement {}", set_kind_name(type), name, statement);
      }
    }
  }
  sets_.erase(it);
  return {};
}

std::vector<DefinedSet> Registry::list_defined_sets(std::optional<DefinedSetType> type) const {
  std::vector<DefinedSet> out;
  for (const auto& [key, checked] : sets_)
    if (!type || key.type == *type) out.push_back(checked.definition);
  return out;
}

// Looks only at the sets stored now, so a set must be added before the first policy that refers to
// it.
base::Result<void> Registry::check_references(const Statement& statement) const {
  for (const auto& ref : set_references(statement.conditions)) {
    if (!sets_.contains(SetKey{ref.type, *ref.name})) {
      return base::fail("statement {}: {} {} not found", statement.name, set_kind_name(ref.type), *ref.name);
    }
  }
  return {};
}

// Counts occurrences, which equals the number of policies because add_policy() refuses a name
// listed twice in one policy.
std::size_t Registry::users(std::string_view statement) const {
  std::size_t n = 0;
  for (const auto& [policy, names] : policies_) n += static_cast<std::size_t>(std::count(names.begin(), names.end(), statement));
  return n;
}

// Without `reuse`, an existing policy or statement name is an error. With it, the policy's list is
// replaced. New statements collect in `fresh` until the whole list has passed, so an error midway
// stores none of them.
base::Result<void> Registry::add_policy(const Policy& policy, bool reuse) {
  if (policy.name.empty()) return base::fail("policy with an empty name");
  const auto step = [&](const base::Error& e) { return base::fail(e.wrapf("policy {}", policy.name)); };
  const auto existing = policies_.find(policy.name);
  if (existing != policies_.end() && !reuse) return base::fail("policy {} already exists", policy.name);

  std::vector<std::string> names;
  std::vector<CheckedStatement> fresh;
  for (const auto& statement : policy.statements) {
    if (std::find(names.begin(), names.end(), statement.name) != names.end()) {
      return step(base::Error(fmt::format("statement {} is listed twice", statement.name)));
    }
    names.push_back(statement.name);
    // For a known statement only the name counts: the submitted conditions and actions are neither
    // checked nor compared with the stored ones.
    if (statements_.contains(statement.name)) {
      if (!reuse) return step(base::Error(fmt::format("statement {} already exists", statement.name)));
      continue;  // taken as it stands
    }
    auto checked = check_statement(statement);
    if (!checked) return step(checked.error());
    if (auto r = check_references(statement); !r) return step(r.error());
    fresh.push_back(std::move(*checked));
  }

  // The statements the policy listed before and no longer does go with it,
  // unless another policy lists them.
  std::vector<std::string> dropped;
  // If the policy listed a and b and now lists b and c, `dropped` gets a. It must be worked out
  // before the new list overwrites the old one.
  if (existing != policies_.end()) {
    for (const auto& old : existing->second)
      if (std::find(names.begin(), names.end(), old) == names.end()) dropped.push_back(old);
  }
  for (auto& checked : fresh) {
    // The name is copied, not moved out, so that the stored definition keeps it for
    // list_policies().
    auto name = checked.definition.name;
    statements_.emplace(std::move(name), std::move(checked));
  }
  policies_.insert_or_assign(policy.name, std::move(names));
  // Runs after the new list is stored; before that, this policy's old list would still count as a
  // user and nothing would be erased.
  for (const auto& name : dropped)
    if (users(name) == 0) statements_.erase(name);
  return {};
}

base::Result<void> Registry::delete_policy(std::string_view name) {
  auto it = policies_.find(name);
  if (it == policies_.end()) return base::fail("policy {} not found", name);
  // The list is taken out and the policy erased first, so users() counts only the other policies.
  const auto names = std::move(it->second);
  policies_.erase(it);
  for (const auto& statement : names)
    if (users(statement) == 0) statements_.erase(statement);
  // An assignment emptied here stays stored with its default action, so one that defaults to
  // reject then refuses every route.
  for (auto& [key, assignment] : assignments_) std::erase(assignment.policies, std::string(name));
  return {};
}

std::vector<Policy> Registry::list_policies() const {
  std::vector<Policy> out;
  for (const auto& [name, statement_names] : policies_) {
    Policy policy{name, {}};
    // The lookup finds every name, as a statement is erased only once no policy lists it.
    for (const auto& s : statement_names) policy.statements.push_back(statements_.find(s)->second.definition);
    out.push_back(std::move(policy));
  }
  return out;
}

base::Result<Registry::AssignmentKey> Registry::assignment_key(const PolicyScope& scope,
                                                               PolicyDirection direction) const {
  if (scope.is_global()) return AssignmentKey{"", direction};
  auto address = base::IpAddress::parse(scope.neighbor);
  if (!address) return base::fail(address.error().wrapf("invalid neighbor \"{}\"", scope.neighbor));
  // The key uses the parsed address's text rather than the caller's, so different spellings of one
  // address reach the same assignment.
  return AssignmentKey{address->to_string(), direction};
}

base::Result<void> Registry::add_assignment(const PolicyAssignment& assignment, AssignmentMode mode) {
  auto key = assignment_key(assignment.scope, assignment.direction);
  if (!key) return base::fail(key.error());
  for (const auto& name : assignment.policies) {
    if (!policies_.contains(name)) {
      return base::fail("{}: policy {} not found", scope_name(assignment.scope, assignment.direction), name);
    }
  }
  // Creates the entry if there is none. It comes after the checks, so a refused call leaves no
  // empty assignment behind.
  auto& stored = assignments_[*key];
  stored.policies = change_assignment(stored.policies, assignment.policies, mode);
  stored.default_action = assignment.default_action;
  return {};
}

base::Result<void> Registry::delete_assignment(const PolicyScope& scope, PolicyDirection direction,
                                               const std::vector<std::string>& names, bool all) {
  auto key = assignment_key(scope, direction);
  if (!key) return base::fail(key.error());
  auto it = assignments_.find(*key);
  // Deleting from an assignment that does not exist succeeds, unlike deleting an unknown policy or
  // set.
  if (it == assignments_.end()) return {};
  if (all) {
    assignments_.erase(it);
    return {};
  }
  // Names that are not assigned are ignored. The entry and its default action remain even if the
  // list becomes empty; only `all` removes them.
  std::erase_if(it->second.policies,
                [&](const std::string& p) { return std::find(names.begin(), names.end(), p) != names.end(); });
  return {};
}

base::Result<PolicyAssignment> Registry::list_assignment(const PolicyScope& scope, PolicyDirection direction) const {
  auto key = assignment_key(scope, direction);
  if (!key) return base::fail(key.error());
  // A scope with nothing stored is reported as an empty list with default accept, not as an error.
  // The neighbour comes back in its canonical form.
  PolicyAssignment out{PolicyScope{key->neighbor}, direction, {}, DefaultAction::accept};
  if (auto it = assignments_.find(*key); it != assignments_.end()) {
    out.policies = it->second.policies;
    out.default_action = it->second.default_action;
  }
  return out;
}

}  // namespace cvbgp::speaker::policy
