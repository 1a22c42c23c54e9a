// The policy list of an assignment as the calls change it.
#pragma once

#include <string>
#include <vector>

#include "speaker/policy_types.hpp"

namespace cvbgp::speaker::policy {

// append: names not yet listed go at the end, in order; first: the names
// go to the front in the given order, leaving their old places; replace:
// exactly the names. A name given twice counts once.
std::vector<std::string> change_assignment(const std::vector<std::string>& current,
                                           const std::vector<std::string>& names, AssignmentMode mode);

}  // namespace cvbgp::speaker::policy
