// The eight rules every catalogue starts with, for the local ASN.
#pragma once

#include <cstdint>
#include <vector>

#include "base/time.hpp"
#include "policy/policy_rule.hpp"

namespace cvbgp::policy {

// Enabled, match-all, both times `at`; their communities are the numbers of
// the seeded community groups under the local ASN.
std::vector<PolicyRule> default_rules(std::uint32_t asn, base::Time at);

}  // namespace cvbgp::policy
