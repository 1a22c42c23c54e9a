/*
 * Plans a rule's match side without calling the speaker: each recognised condition adds a named
 * set and points a slot of the statement's condition record at it. Neighbour conditions first go
 * through the caller's lookups to become host addresses. The caller must define the planned sets
 * before it adds a policy that uses the record.
 */
#include "bgp/policy_compiler_conditions.hpp"

#include <charconv>

#include <fmt/format.h>

#include "bgp/policy_compiler_actions.hpp"

namespace cvbgp::bgp {

std::string host_prefix(std::string_view address) {
  return fmt::format("{}/{}", address, address.find(':') != std::string_view::npos ? 128 : 32);
}

base::Result<std::uint32_t> parse_uint32(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested first to give the more exact message: "4294967296" is out of range, while "12x" stops
  // before the end and "-1" has no unsigned reading, so both are not decimal numbers.
  if (ec == std::errc::result_out_of_range) return base::fail("out of range for 32 bits");
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::fail("not a decimal number");
  return value;
}

speaker::DefinedSetType community_set_type(const std::vector<std::string>& values) {
  return !values.empty() && is_large_community_text(values.front()) ? speaker::DefinedSetType::large_community
                                                                    : speaker::DefinedSetType::community;
}

base::Result<ConditionPlan> plan_conditions(const policy::PolicyRule& rule, const NeighborLookups& lookups) {
  namespace p = policy;
  ConditionPlan plan;
  const std::string base_name = "cv-set-" + rule.id;

  // Edge, peer type and neighbour ASN conditions share this one slot. The set is planned even if
  // empty, because the slot may have to name it.
  auto neighbor_set = [&](const policy::Condition& c, std::string name, const std::vector<std::string>& addresses) {
    speaker::DefinedSet set{.type = speaker::DefinedSetType::neighbor, .name = name};
    for (const auto& a : addresses) set.entries.push_back(host_prefix(a));
    // Read before `set` is moved into the plan.
    bool resolved = !set.entries.empty();
    if (!resolved) plan.unresolved.push_back({c.type, c.value});
    plan.sets.push_back(std::move(set));
    // Once a neighbour condition named nobody, the slot keeps that empty set.
    if (resolved && plan.unresolved.size() > 0) return;
    // An unknown edge followed by a peer type with two addresses leaves the slot on the edge's
    // empty set. In the reverse order the empty set replaces the filled one, so the rule matches
    // nothing either way.
    plan.conditions.neighbor_set = speaker::SetMatch{std::move(name), speaker::MatchType::any};
  };
  auto community_set = [&](const policy::Condition& c, std::string name, speaker::MatchType match) {
    std::vector<std::string> values{c.value};
    auto type = community_set_type(values);
    plan.sets.push_back({.type = type, .name = name, .entries = std::move(values)});
    // Large and standard communities have separate slots, so a condition of each kind can hold in
    // the same rule.
    auto& slot = is_large_community_text(c.value) ? plan.conditions.large_community_set : plan.conditions.community_set;
    slot = speaker::SetMatch{std::move(name), match};
  };

  for (const auto& c : rule.conditions) {
    const auto& t = c.type;
    if (t == p::kConditionEdge) {
      std::string address = lookups.edge_address(c.value);
      std::vector<std::string> addresses;
      if (!address.empty()) addresses.push_back(std::move(address));
      neighbor_set(c, base_name + "-edge-" + c.value, addresses);
    } else if (t == p::kConditionPeerType) {
      neighbor_set(c, base_name + "-peertype-" + c.value, lookups.by_type(c.value));
    } else if (t == p::kConditionNeighborASN) {
      // Read strictly, unlike action values: a mistyped ASN fails the whole rule instead of
      // matching as AS 0.
      auto asn = parse_uint32(c.value);
      if (!asn) return base::fail(asn.error().wrapf("invalid neighbor ASN {:?}", c.value));
      neighbor_set(c, base_name + "-nasn-" + c.value, lookups.by_asn(*asn));
    } else if (t == p::kConditionOriginASN) {
      auto asn = parse_uint32(c.value);
      if (!asn) return base::fail(asn.error().wrapf("invalid origin ASN {:?}", c.value));
      std::string name = base_name + "-origin";
      // The origin is the last AS of a path, hence the "$"; the "_" is a boundary, so "_4500$"
      // doesn't match a path ending in 64500.
      plan.sets.push_back(
          {.type = speaker::DefinedSetType::as_path, .name = name, .entries = {fmt::format("_{}$", *asn)}});
      plan.conditions.as_path_set = speaker::SetMatch{std::move(name), speaker::MatchType::any};
    } else if (t == p::kConditionHasCommunity) {
      community_set(c, base_name + "-comm", speaker::MatchType::any);
    } else if (t == p::kConditionNoCommunity) {
      // Same set as for has_community, but inverted: the condition holds for routes that don't
      // carry the community.
      community_set(c, base_name + "-nocomm", speaker::MatchType::invert);
    } else if (t == p::kConditionPrefixMatch) {
      std::string name = base_name + "-pfx";
      plan.sets.push_back({.type = speaker::DefinedSetType::prefix, .name = name, .prefixes = {{.prefix = c.value}}});
      plan.conditions.prefix_set = speaker::SetMatch{std::move(name), speaker::MatchType::any};
    }
  }
  return plan;
}

}  // namespace cvbgp::bgp
