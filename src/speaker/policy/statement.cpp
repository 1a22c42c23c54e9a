/*
 * Lists the sets a statement's conditions refer to, for the registry's checks and for link(), and
 * compiles the statement's actions.
 */
#include "speaker/policy/statement.hpp"

namespace cvbgp::speaker::policy {

std::vector<SetReference> set_references(const Conditions& c) {
  std::vector<SetReference> out;
  // The neighbour slot must stay first: prepare() settles a neighbour condition only at the front
  // of the list.
  const std::pair<DefinedSetType, const std::optional<SetMatch>*> slots[] = {
      {DefinedSetType::neighbor, &c.neighbor_set},
      {DefinedSetType::prefix, &c.prefix_set},
      {DefinedSetType::community, &c.community_set},
      {DefinedSetType::large_community, &c.large_community_set},
      {DefinedSetType::as_path, &c.as_path_set},
  };
  for (const auto& [type, slot] : slots) {
    // The reference points at the name inside `c`, so it must not outlive those conditions.
    if (*slot) out.push_back({type, &(*slot)->name, (*slot)->type == MatchType::invert});
  }
  return out;
}

base::Result<CheckedStatement> check_statement(const Statement& statement) {
  if (statement.name.empty()) return base::fail("statement with an empty name");
  auto actions = compile_actions(statement.actions);
  if (!actions) return base::fail(actions.error().wrapf("statement {}", statement.name));
  return CheckedStatement{statement, std::make_shared<const CompiledActions>(std::move(*actions))};
}

}  // namespace cvbgp::speaker::policy
