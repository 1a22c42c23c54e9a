// Evaluation of one assignment for one path.
#pragma once

#include <optional>

#include "speaker/policy/snapshot.hpp"

namespace cvbgp::speaker::policy {

bool matches(const LinkedStatement& statement, const PolicySubject& subject, const Attributes& attributes);

// The statements in order: a match applies its modifications, and one with a
// route action decides; otherwise the default action. Conditions see the
// modifications of earlier statements.
Verdict evaluate(const LinkedAssignment& assignment, const PolicySubject& subject, const Attributes& in,
                 std::optional<Attributes>& changed);

}  // namespace cvbgp::speaker::policy
