#include <gtest/gtest.h>

#include "routerbgp/baseline.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

std::string joined(const Strings& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool names(const Strings& lines, std::string_view word) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(word) != std::string::npos; });
}

TEST(Baseline, EmptyRouterGetsTheScaffoldInOrder) {
  Baseline b = generate_baseline("", 64500, {"192.0.2.0/24"}, {"2001:db8::/32"});
  Strings want = {"set policy-options prefix-list BOGON-LIST"};
  for (const char* p : {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                        "192.0.0.0/24", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24",
                        "203.0.113.0/24", "224.0.0.0/4", "240.0.0.0/4"})
    want.push_back(std::string("set policy-options prefix-list BOGON-LIST ") + p);
  const Strings rest = {
      "set policy-options prefix-list CORV",
      "set policy-options prefix-list CORV 192.0.2.0/24",
      "set policy-options prefix-list CORV6",
      "set policy-options prefix-list CORV6 2001:db8::/32",
      "set policy-options community CUSTOMER_ROUTES members target:64500L:100",
      "set policy-options community INTERNAL_ROUTES members target:64500L:300",
      "set policy-options community PEER_ROUTES members target:64500L:200",
      "set policy-options policy-statement ACCEPT_ALL term 1 then accept",
      "set policy-options policy-statement BLOCK-BOGON from prefix-list BOGON-LIST",
      "set policy-options policy-statement BLOCK-BOGON then reject",
      "set policy-options policy-statement EXPORT-DEFAULT term 1 from route-filter 0.0.0.0/0 exact",
      "set policy-options policy-statement EXPORT-DEFAULT term 1 then accept",
      "set policy-options policy-statement EXPORT-DEFAULT-V6 term DEFAULT-ROUTE from route-filter ::/0 exact",
      "set policy-options policy-statement EXPORT-DEFAULT-V6 term DEFAULT-ROUTE then accept",
      "set policy-options policy-statement EXPORT-DEFAULT-V6 term REJECT-ALL then reject",
      "set policy-options policy-statement EXPORT-FULL term 1 from protocol bgp",
      "set policy-options policy-statement EXPORT-FULL term 1 then accept",
      "set policy-options policy-statement EXPORT-PARTIAL term 1 from community CUSTOMER_ROUTES",
      "set policy-options policy-statement EXPORT-PARTIAL term 1 then accept",
      "set protocols bgp group CUSTOMERS description \"Downstream Customers IPv4\"",
      "set protocols bgp group CUSTOMERS family inet unicast",
      "set protocols bgp group CUSTOMERS-6 description \"Downstream Customers IPv6\"",
      "set protocols bgp group CUSTOMERS-6 family inet6 unicast",
      "set protocols bgp group UPSTREAM type external",
      "set protocols bgp group UPSTREAM import ACCEPT_ALL",
      "set protocols bgp group UPSTREAM family inet unicast loops 2",
      "set protocols bgp group UPSTREAM6 type external",
      "set protocols bgp group UPSTREAM6 import ACCEPT_ALL",
      "set protocols bgp group UPSTREAM6 family inet6 unicast loops 2",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(b.lines.size(), 44u);
  EXPECT_EQ(b.lines, want);

  // The router that took those lines needs nothing more.
  Baseline again = generate_baseline(joined(b.lines), 64500, {"192.0.2.0/24"}, {"2001:db8::/32"});
  EXPECT_EQ(again.lines, Strings{});
  EXPECT_TRUE(again.differences.empty());
}

TEST(Baseline, ExistingObjectsAreLeftAlone) {
  struct Case {
    const char* what;
    const char* live;
    Strings v6;
    const char* absent;  // no line may name it
  };
  const Case cases[] = {
      {"no IPv6 prefixes and an existing CORV6", "set policy-options prefix-list CORV6 2001:db8::/32\n", {}, "CORV6"},
      {"CORV with other prefixes", "set policy-options prefix-list CORV 10.0.0.0/8\n", {}, "CORV "},
      {"BLOCK-BOGON with other lines", "set policy-options policy-statement BLOCK-BOGON then accept\n", {},
       "BLOCK-BOGON"},
      {"UPSTREAM with neighbours only", "set protocols bgp group UPSTREAM neighbor 192.0.2.1 peer-as 1\n", {},
       "group UPSTREAM "},
      {"CUSTOMERS named alone", "set protocols bgp group CUSTOMERS\n", {}, "group CUSTOMERS "},
  };
  for (const auto& c : cases) {
    Baseline b = generate_baseline(c.live, 0, {"192.0.2.0/24"}, c.v6);
    EXPECT_FALSE(names(b.lines, c.absent)) << c.what;
    EXPECT_FALSE(names(b.lines, "delete")) << c.what;
    EXPECT_TRUE(names(b.lines, "target:65550L:100")) << c.what;
    EXPECT_FALSE(names(b.lines, "PEERS")) << c.what;
  }
}

// Whatever the router holds, the baseline only adds.
TEST(Baseline, HoldsNoModificationsRemovalsOrWarnings) {
  Baseline b = generate_baseline(
      "set policy-options prefix-list AS-64500 10.0.0.0/8\n"
      "set policy-options policy-statement AS-64500-IMPORT term 1 then accept\n"
      "set policy-options as-path 64500 \"^64500$\"\n"
      "set protocols bgp group PEERS neighbor 192.0.2.9 peer-as 64500\n"
      "set policy-options prefix-list BOGON-LIST 0.0.0.0/8\n",
      64500, {}, {});
  const Differences& d = b.differences;
  EXPECT_TRUE(d.modify_prefix_lists.empty() && d.modify_policies.empty() && d.modify_as_paths.empty());
  EXPECT_TRUE(d.remove_prefix_lists.empty() && d.remove_policies.empty() && d.remove_as_paths.empty());
  EXPECT_TRUE(d.remove_neighbors.empty() && d.modify_neighbors.empty() && d.remove_static_discards.empty());
  EXPECT_TRUE(d.warnings.empty());
  EXPECT_FALSE(names(b.lines, "delete"));
  EXPECT_FALSE(names(b.lines, "BOGON-LIST 1"));  // the existing list is not extended
  EXPECT_FALSE(names(b.lines, "CORV"));
}

}  // namespace
}  // namespace cvbgp::routerbgp
