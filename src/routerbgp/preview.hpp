// The plan's commands as an operator may see them. Apply the lines of
// apply_differences; show these.
#pragma once

#include <string>
#include <vector>

#include "routerbgp/differences.hpp"

namespace cvbgp::routerbgp {

// apply_differences with every authentication key shown as "********".
std::vector<std::string> preview_commands(const Differences& d);

}  // namespace cvbgp::routerbgp
