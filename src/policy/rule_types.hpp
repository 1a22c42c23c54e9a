// The condition and action types the console builds its rule forms from.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cvbgp::policy {

using TypeEntry = std::map<std::string, std::string>;

// Eleven entries with `type` and `label`, and either `has_value` "false" (the
// text, not a truth value) or a `placeholder` for the value field.
std::vector<TypeEntry> action_types();

// Seven entries with `type`, `label` and `placeholder`.
std::vector<TypeEntry> condition_types();

}  // namespace cvbgp::policy
