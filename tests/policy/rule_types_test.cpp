#include "policy/rule_types.hpp"

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(RuleTypes, ActionTypesExactTexts) {
  const std::vector<TypeEntry> want = {
      {{"type", "accept"}, {"label", "Accept route"}, {"has_value", "false"}},
      {{"type", "reject"}, {"label", "Reject route"}, {"has_value", "false"}},
      {{"type", "set_local_pref"}, {"label", "Set Local Preference"}, {"placeholder", "150"}},
      {{"type", "set_med"}, {"label", "Set MED"}, {"placeholder", "100"}},
      {{"type", "add_community"}, {"label", "Add community"}, {"placeholder", "65550:0:100"}},
      {{"type", "del_community"}, {"label", "Remove community"}, {"placeholder", "65550:0:100"}},
      {{"type", "prepend_1x"}, {"label", "AS-path prepend 1x"}, {"has_value", "false"}},
      {{"type", "prepend_2x"}, {"label", "AS-path prepend 2x"}, {"has_value", "false"}},
      {{"type", "prepend_3x"}, {"label", "AS-path prepend 3x"}, {"has_value", "false"}},
      {{"type", "set_next_hop"}, {"label", "Set next-hop"}, {"placeholder", "10.255.0.1"}},
      {{"type", "blackhole"}, {"label", "Blackhole (discard)"}, {"has_value", "false"}},
  };
  EXPECT_EQ(action_types(), want);
  EXPECT_EQ(action_types(), action_types());
}

TEST(RuleTypes, ConditionTypesExactTexts) {
  const std::vector<TypeEntry> want = {
      {{"type", "has_community"}, {"label", "Route has community"}, {"placeholder", "65550:0:100"}},
      {{"type", "no_community"}, {"label", "Route does NOT have community"}, {"placeholder", "65550:0:100"}},
      {{"type", "peer_type"}, {"label", "Peer type is"}, {"placeholder", "customer, upstream, peer, internal"}},
      {{"type", "prefix_match"}, {"label", "Prefix matches"}, {"placeholder", "10.0.0.0/8"}},
      {{"type", "origin_asn"}, {"label", "Origin ASN is"}, {"placeholder", "65001"}},
      {{"type", "neighbor_asn"}, {"label", "Neighbor ASN is"}, {"placeholder", "174"}},
      {{"type", "edge"}, {"label", "Received at edge"}, {"placeholder", "HOU"}},
  };
  EXPECT_EQ(condition_types(), want);
}

}  // namespace
}  // namespace cvbgp::policy
