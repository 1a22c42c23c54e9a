// A rule's actions as the speaker's action record.
#pragma once

#include <cstdint>
#include <string_view>

#include "policy/policy_rule.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::bgp {

// Decimal unsigned 32-bit text read leniently: anything that is not a
// decimal number gives 0, a number above the range its maximum.
std::uint32_t lenient_uint32(std::string_view text);

// Walks the actions in order; unknown types are ignored. A later route
// action, local preference, MED, prepend or next hop replaces an earlier
// one; "blackhole" rejects and sets the next hop to "self". Community values
// go to the large-community change when they hold two or more ':', else to
// the standard one: add_community to its additions, del_community to its
// removals, in action order. Prepends repeat `local_asn`.
speaker::Actions build_actions(const policy::PolicyRule& rule, std::uint32_t local_asn);

// Two or more ':' make a large community ("65550:0:100").
bool is_large_community_text(std::string_view text);

}  // namespace cvbgp::bgp
