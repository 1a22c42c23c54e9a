/*
 * Pins the API's constant tables and name patterns, so that an edit to an entry, its position or
 * its spelling shows up here. Tables are checked by size and a few positions, patterns and bogon
 * lookups by accept and refuse pairs close to a limit. The tests share no state and can run in any
 * order.
 */
#include "api/fixed_tables.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/corvane_communities.hpp"

namespace cvbgp::api {
namespace {

// Fixed positions stand in for the whole order: an entry inserted or moved before index 15 shifts
// the documentation net away from it.
TEST(BogonNets, AllParseAndKeepTheirOrder) {
  ASSERT_EQ(bogon_nets().size(), 19u);
  EXPECT_EQ(bogon_nets().front().to_string(), "0.0.0.0/8");
  EXPECT_EQ(bogon_nets()[15].to_string(), "2001:db8::/32");
  EXPECT_EQ(bogon_nets().back().to_string(), "ff00::/8");
}

TEST(BogonNets, APrefixIsBogonWhenItsNetworkLiesInOne) {
  struct Case {
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"10.1.0.0/16", true},   {"100.127.255.0/24", true}, {"100.128.0.0/24", false},
      {"8.8.8.0/24", false},   {"192.0.2.0/24", true},     {"198.19.255.0/24", true},
      {"0.0.0.0/0", true},     {"2001:db8:1::/48", true},  {"2001:db9::/32", false},
      {"fe80::/64", true},     {"2a00::/16", false},       {"100::/64", true},
      {"100:0:0:1::/64", false},
      // Not a prefix: no bogon.
      {"10.0.0.1", false},     {"garbage", false},         {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bogon(c.text), c.want) << c.text;
}

TEST(NamePatterns, MatchTheWholeText) {
  struct Case {
    // RE2 objects can't be copied, so a case refers to the pattern, which has to outlive the
    // table.
    const RE2& pattern;
    std::string text;
    bool want;
  };
  // Refused texts sit near accepted ones: 64 characters pass as a template name and 65 fail, six
  // hex digits pass as a commit and five fail. A good prefix followed by shell text fails because
  // a match on part of the text is not enough.
  const std::vector<Case> cases = {
      {release_platform_pattern(), "linux-amd64", true},
      {release_platform_pattern(), "l", false},
      {release_platform_pattern(), "Linux", false},
      {release_version_pattern(), "1.2.3-rc1", true},
      {release_version_pattern(), ".1", false},
      {release_commit_pattern(), "abc123", true},
      {release_commit_pattern(), "abc12", false},
      {release_commit_pattern(), "ABC123", false},
      {announce_prefix_pattern(), "2001:db8::/32", true},
      {announce_prefix_pattern(), "192.0.2.0/24; rm -rf /", false},
      {bridge_domain_name_pattern(), "BD_100.a-b", true},
      {bridge_domain_name_pattern(), "-bd", false},
      {trunk_port_pattern(), "xe-0/0/1", true},
      {trunk_port_pattern(), "xe-0/0/1.0", false},
      {filter_term_name_pattern(), "allow-bgp", true},
      {filter_term_name_pattern(), "a b", false},
      {filter_attachment_pattern(), "xe-0/0/1.100", true},
      {filter_attachment_pattern(), "xe-0/0/1", false},
      {shared_list_name_pattern(), "CUSTOMERS_v4", true},
      {shared_list_name_pattern(), "1list", false},
      {template_name_pattern(), "router.conf", true},
      {template_name_pattern(), std::string(64, 'a'), true},
      {template_name_pattern(), std::string(65, 'a'), false},
      {template_name_pattern(), "a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.want) << c.pattern.pattern() << " " << c.text;
}

TEST(FixedSets, HoldTheirMembers) {
  EXPECT_TRUE(is_backbone_group("CV-BACKBONE"));
  EXPECT_TRUE(is_backbone_group("IBGP-BACKBONE"));
  EXPECT_FALSE(is_backbone_group("cv-backbone"));
  EXPECT_EQ(backbone_groups().front(), "CV-BACKBONE");
  // Copied into vectors so that one comparison covers content, order and count.
  EXPECT_EQ(std::vector<std::string_view>(wave_statuses().begin(), wave_statuses().end()),
            (std::vector<std::string_view>{"planned", "turning_up", "live", "decommissioned"}));
  EXPECT_EQ(deployer_stages().size(), 7u);
  // Recognised by identity, whatever else has the same kind of text.
  EXPECT_EQ(&err_wave_exists(), &err_wave_exists());
  EXPECT_EQ(err_wave_exists().message(), "wave already exists");
}

// The no-export value is the well-known community, so it doesn't carry the own AS number as the
// others do.
TEST(CorvaneCommunities, UseTheOwnAsNotTheConfiguredOne) {
  const auto c = policy::corvane_communities();
  EXPECT_EQ(c.own_asn, 65550u);
  EXPECT_EQ(c.blackhole, "65550:666");
  EXPECT_EQ(c.no_export, "65535:65281");
  EXPECT_EQ(c.loc_los_angeles, "65550:104");
  EXPECT_EQ(c.no_wholesale, "65550:302");
}

}  // namespace
}  // namespace cvbgp::api
