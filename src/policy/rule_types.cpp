#include "policy/rule_types.hpp"

#include "policy/policy_rule.hpp"

namespace cvbgp::policy {

namespace {
// Examples only: the community one stays fixed whatever ASN is configured.
constexpr const char* kCommunityExample = "65550:0:100";
}  // namespace

std::vector<TypeEntry> action_types() {
  auto no_value = [](const char* type, const char* label) {
    return TypeEntry{{"type", type}, {"label", label}, {"has_value", "false"}};
  };
  auto with_value = [](const char* type, const char* label, const char* placeholder) {
    return TypeEntry{{"type", type}, {"label", label}, {"placeholder", placeholder}};
  };
  return {
      no_value(kActionAccept, "Accept route"),
      no_value(kActionReject, "Reject route"),
      with_value(kActionSetLocalPref, "Set Local Preference", "150"),
      with_value(kActionSetMED, "Set MED", "100"),
      with_value(kActionAddCommunity, "Add community", kCommunityExample),
      with_value(kActionDelCommunity, "Remove community", kCommunityExample),
      no_value(kActionPrepend1x, "AS-path prepend 1x"),
      no_value(kActionPrepend2x, "AS-path prepend 2x"),
      no_value(kActionPrepend3x, "AS-path prepend 3x"),
      with_value(kActionSetNextHop, "Set next-hop", "10.255.0.1"),
      no_value(kActionBlackhole, "Blackhole (discard)"),
  };
}

std::vector<TypeEntry> condition_types() {
  auto entry = [](const char* type, const char* label, const char* placeholder) {
    return TypeEntry{{"type", type}, {"label", label}, {"placeholder", placeholder}};
  };
  return {
      entry(kConditionHasCommunity, "Route has community", kCommunityExample),
      entry(kConditionNoCommunity, "Route does NOT have community", kCommunityExample),
      entry(kConditionPeerType, "Peer type is", "customer, upstream, peer, internal"),
      entry(kConditionPrefixMatch, "Prefix matches", "10.0.0.0/8"),
      entry(kConditionOriginASN, "Origin ASN is", "65001"),
      entry(kConditionNeighborASN, "Neighbor ASN is", "174"),
      entry(kConditionEdge, "Received at edge", "HOU"),
  };
}

}  // namespace cvbgp::policy
