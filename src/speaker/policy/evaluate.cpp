#include "speaker/policy/evaluate.hpp"

namespace cvbgp::speaker::policy {
namespace {

// A local path has no source neighbour and a FlowSpec route no prefix: they
// are in no such set.
bool holds(const LinkedCondition& c, const PolicySubject& subject, const Attributes& a) {
  switch (c.type) {
    case DefinedSetType::neighbor:
      return subject.neighbor && std::get<PrefixTable>(*c.set).contains(*subject.neighbor);
    case DefinedSetType::prefix: {
      const auto* key = subject.nlri ? std::get_if<PrefixKey>(subject.nlri) : nullptr;
      return key && std::get<PrefixTable>(*c.set).matches(*key);
    }
    case DefinedSetType::community:
      return std::get<ValueSet<Community>>(*c.set).any_of(a.communities);
    case DefinedSetType::large_community:
      return std::get<ValueSet<LargeCommunity>>(*c.set).any_of(a.large_communities);
    case DefinedSetType::as_path: {
      static const AsPath kEmpty;
      const auto& path = a.as_path ? *a.as_path : kEmpty;
      for (const auto& pattern : std::get<std::vector<AsPathPattern>>(*c.set))
        if (pattern.matches(path)) return true;
      return false;
    }
  }
  return false;
}

}  // namespace

bool matches(const LinkedStatement& statement, const PolicySubject& subject, const Attributes& attributes) {
  for (const auto& c : statement.conditions)
    if (holds(c, subject, attributes) == c.invert) return false;
  return true;
}

Verdict evaluate(const LinkedAssignment& assignment, const PolicySubject& subject, const Attributes& in,
                 std::optional<Attributes>& changed) {
  for (const auto& statement : assignment.statements) {
    if (!matches(*statement, subject, changed ? *changed : in)) continue;
    apply_actions(*statement->actions, subject, in, changed);
    switch (statement->actions->route_action) {
      case RouteAction::accept:
        return Verdict::accept;
      case RouteAction::reject:
        return Verdict::reject;
      case RouteAction::none:
        break;
    }
  }
  return assignment.default_action == DefaultAction::accept ? Verdict::accept : Verdict::reject;
}

}  // namespace cvbgp::speaker::policy
