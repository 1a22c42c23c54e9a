// A rule's conditions as the defined sets to make and the statement's
// condition record. Pure: the neighbour and edge tables come in through
// lookups, the speaker is not called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "policy/policy_rule.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::bgp {

// "a/128" for an address holding ':', else "a/32".
std::string host_prefix(std::string_view address);

// Strict decimal unsigned 32-bit text: the error says why it isn't one.
base::Result<std::uint32_t> parse_uint32(std::string_view text);

struct NeighborLookups {
  std::function<std::vector<std::string>(std::string_view peer_type)> by_type;
  std::function<std::vector<std::string>(std::uint32_t asn)> by_asn;
  // The edge's BGP peer address, "" when no edge has that short name.
  std::function<std::string(std::string_view short_name)> edge_address;
};

// A neighbour condition that named nobody.
struct UnresolvedCondition {
  std::string type;
  std::string value;
};

struct ConditionPlan {
  std::vector<speaker::DefinedSet> sets;  // to define in this order
  speaker::Conditions conditions;
  // Non-empty: the rule matches nothing (its neighbour slot holds an empty set).
  std::vector<UnresolvedCondition> unresolved;
};

// Set names are "cv-set-<rule id>" and a suffix per type. A later condition
// that fills a slot replaces the earlier one, except that a neighbour
// condition naming nobody keeps the rule matching nothing. Errors:
// "invalid neighbor ASN %q: ..." and "invalid origin ASN %q: ...".
base::Result<ConditionPlan> plan_conditions(const policy::PolicyRule& rule, const NeighborLookups& lookups);

// The kind of set a community list makes: large when the first value holds
// two or more ':'.
speaker::DefinedSetType community_set_type(const std::vector<std::string>& values);

}  // namespace cvbgp::bgp
