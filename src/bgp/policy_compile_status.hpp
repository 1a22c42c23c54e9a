// The outcome of the last policy-rule compiler run.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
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

void to_json(base::Json& j, const PolicyCompileError& e);
void to_json(base::Json& j, const PolicyCompileStatus& s);
base::Result<void> decode_json(const base::Json& j, PolicyCompileError& out);
base::Result<void> decode_json(const base::Json& j, PolicyCompileStatus& out);

}  // namespace cvbgp::bgp
