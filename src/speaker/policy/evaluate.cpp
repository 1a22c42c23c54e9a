/*
 * Runs policy statements against a route in two phases. prepare() works once for a neighbour and
 * drops the statements whose leading neighbour condition fails; evaluate() then works per path on
 * what is left, testing the other conditions and applying actions until a route action decides.
 * The prepared form holds raw pointers into the LinkedAssignment, which must outlive it.
 */
#include "speaker/policy/evaluate.hpp"

namespace cvbgp::speaker::policy {
namespace {

bool neighbor_in(const LinkedCondition& c, const base::IpAddress* neighbor) {
  return neighbor && std::get<PrefixTable>(*c.set).contains(*neighbor);
}

// A local path has no source neighbour and a FlowSpec route no prefix: they
// are in no such set.
bool holds(const LinkedCondition& c, const PolicySubject& subject, const Attributes& a) {
  switch (c.type) {
    case DefinedSetType::neighbor:
      return neighbor_in(c, subject.neighbor);
    case DefinedSetType::prefix: {
      const auto* key = subject.nlri ? std::get_if<PrefixKey>(subject.nlri) : nullptr;
      return key && std::get<PrefixTable>(*c.set).matches(*key);
    }
    case DefinedSetType::community:
      return std::get<ValueSet<Community>>(*c.set).any_of(a.communities);
    case DefinedSetType::large_community:
      return std::get<ValueSet<LargeCommunity>>(*c.set).any_of(a.large_communities);
    case DefinedSetType::as_path: {
      // Stands in for a missing AS path, so a pattern that matches the empty path still holds.
      static const AsPath kEmpty;
      const auto& path = a.as_path ? *a.as_path : kEmpty;
      for (const auto& pattern : std::get<std::vector<AsPathPattern>>(*c.set))
        if (pattern.matches(path)) return true;
      return false;
    }
  }
  return false;
}

bool matches(const PreparedStatement& p, const PolicySubject& subject, const Attributes& attributes) {
  const auto& conditions = p.statement->conditions;
  // A condition fails when its test result equals its invert flag: a route in the set passes with
  // invert false and fails with invert true. With no condition left to test, the statement
  // matches.
  for (std::size_t i = p.first_condition; i < conditions.size(); ++i)
    if (holds(conditions[i], subject, attributes) == conditions[i].invert) return false;
  return true;
}

}  // namespace

PreparedAssignment prepare(const LinkedAssignment& assignment, const base::IpAddress* neighbor) {
  PreparedAssignment out;
  out.default_action = assignment.default_action;
  for (const auto& statement : assignment.statements) {
    std::uint8_t first = 0;
    // The neighbour condition, when there is one, comes first.
    const auto& conditions = statement->conditions;
    if (!conditions.empty() && conditions.front().type == DefinedSetType::neighbor) {
      // A null neighbour is in no set, so a plain condition drops the statement and an inverted
      // one keeps it.
      if (neighbor_in(conditions.front(), neighbor) == conditions.front().invert) continue;
      first = 1;
    }
    out.statements.push_back({statement.get(), first});
    // A statement whose sole condition was the neighbour one has first == 1 == size, so nothing
    // per path is left to test.
    if (first == conditions.size() && statement->actions->route_action != RouteAction::none) break;
  }
  return out;
}

Verdict evaluate(const PreparedAssignment& assignment, const PolicySubject& subject, const Attributes& in,
                 std::optional<Attributes>& changed) {
  for (const auto& p : assignment.statements) {
    if (!matches(p, subject, changed ? *changed : in)) continue;
    apply_actions(*p.statement->actions, subject, in, changed);
    switch (p.statement->actions->route_action) {
      case RouteAction::accept:
        return Verdict::accept;
      case RouteAction::reject:
        return Verdict::reject;
      // Leaves only the switch: the loop goes on to the next statement with the modifications
      // kept.
      case RouteAction::none:
        break;
    }
  }
  return assignment.default_action == DefaultAction::accept ? Verdict::accept : Verdict::reject;
}

}  // namespace cvbgp::speaker::policy
