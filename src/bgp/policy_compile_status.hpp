// The outcome of the last policy-rule compiler run.
#pragma once

#include <string>
#include <vector>

#include "base/time.hpp"

namespace cvbgp::bgp {

struct PolicyCompileError {
  std::string rule_id;
  std::string rule_name;
  std::string error;

  friend bool operator==(const PolicyCompileError&, const PolicyCompileError&) = default;
};

// All zero before the first run.
struct PolicyCompileStatus {
  base::Time applied_at = base::zero_time();
  int enabled_rules = 0;
  int compiled = 0;
  std::vector<PolicyCompileError> errors;
  std::string assign_error;

  friend bool operator==(const PolicyCompileStatus&, const PolicyCompileStatus&) = default;
};

}  // namespace cvbgp::bgp
