// Evaluation of one assignment for one path.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "speaker/policy/snapshot.hpp"

namespace cvbgp::speaker::policy {

// An assignment as one neighbour sees it: neighbour conditions are settled
// once, statements they rule out are gone, and nothing follows a statement
// that always decides. The linked statements belong to the snapshot.
struct PreparedStatement {
  const LinkedStatement* statement;
  std::uint8_t first_condition;  // conditions before it are settled
};
struct PreparedAssignment {
  std::vector<PreparedStatement> statements;
  DefaultAction default_action = DefaultAction::accept;
};

// `neighbor` is the source (import) or destination (export); null for a
// local path.
PreparedAssignment prepare(const LinkedAssignment& assignment, const base::IpAddress* neighbor);

// The statements in order: a match applies its modifications, and one with a
// route action decides; otherwise the default action. Conditions see the
// modifications of earlier statements.
Verdict evaluate(const PreparedAssignment& assignment, const PolicySubject& subject, const Attributes& in,
                 std::optional<Attributes>& changed);

}  // namespace cvbgp::speaker::policy
