// A statement checked on its own: its conditions as references to sets by
// kind and name, its actions compiled. Whether the sets exist is the
// engine's question.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "speaker/policy/actions.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::speaker::policy {

struct SetReference {
  DefinedSetType type;
  const std::string* name;
  bool invert;
};

// The filled condition slots, cheapest to test first.
std::vector<SetReference> set_references(const Conditions& conditions);

struct CheckedStatement {
  Statement definition;
  std::shared_ptr<const CompiledActions> actions;
};

// Errors name the statement: `statement s1: invalid community "x"`.
base::Result<CheckedStatement> check_statement(const Statement& statement);

}  // namespace cvbgp::speaker::policy
