// Every route that commits, against the fake router on its own address, with one
// of its lines refused: a 502, no commit in the router's log, the committed
// configuration as it was, and nothing of the refused change kept by a later
// unrelated push and its probe.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

class RefusedLine : public ManagedRouterTest {
 protected:
  RefusedLine() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdRouterRefusedLine).address(1)) {}

  const std::vector<std::string> kConfig{
      "set system host-name mx-pop1",
      "set interfaces lo0 unit 0 family inet address 10.0.0.1/32",
      "set interfaces lo0.0 family inet address 10.0.0.9/32",
      "set policy-options prefix-list CORV 198.51.100.0/24",
      "set routing-options bgp-static route 198.51.100.0/24",
      "set bridge-domains CUST-A vlan-id 100",
      "set bridge-domains CUST-A routing-interface irb.100",
      "set interfaces ae0 unit 0 family bridge vlan-id-list 100",
  };
};

TEST_F(RefusedLine, NoCommittingRouteKeepsARefusedChange) {
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    Json body;
    const char* refuse;        // fault switch text
    bool with_intent = false;  // an upstream in the router's intent, for the sync
  };
  const std::vector<Case> cases{
      {"commit-confirmed",
       "POST",
       "commit-confirmed",
       {{"commands", {"set system location KEPT", "set system location REFUSED"}}},
       "REFUSED"},
      {"interface-ip set", "POST", "interface-ip", {{"interface", "xe-0/0/1.0"}, {"ip", "192.0.2.1/31"}}, "xe-0/0/1.0"},
      {"interface-ip delete", "DELETE", "interface-ip?interface=lo0.0&ip=10.0.0.9/32", nullptr, "lo0.0"},
      {"baseline", "POST", "baseline-apply", {{"corv", {"203.0.113.0/24"}}}, "BLOCK-BOGON"},
      {"prefix entry add", "POST", "prefix-entry", {{"list", "CORV"}, {"prefix", "192.0.2.0/24"}}, "192.0.2.0/24"},
      {"prefix entry delete", "DELETE", "prefix-entry?list=CORV&prefix=198.51.100.0/24", nullptr, "198.51.100.0/24"},
      {"originated prefix announce", "POST", "ip-prefixes/announce", {{"prefix", "192.0.2.0/24"}}, "bgp-static"},
      {"originated prefix withdraw", "POST", "ip-prefixes/withdraw", {{"prefix", "198.51.100.0/24"}}, "bgp-static"},
      {"bridge domain create", "POST", "bridge-domains", {{"name", "CUST-Z"}, {"vlan_id", 300}}, "routing-interface"},
      {"bridge domain delete", "DELETE", "bridge-domains/CUST-A", nullptr, "delete interfaces ae0"},
      {"backbone ibgp", "POST", "backbone/ibgp", {{"action", "add"}, {"neighbor", "10.255.0.9"}}, "10.255.0.9"},
      {"backbone configure",
       "POST",
       "backbone/configure",
       {{"add_interfaces", {{{"interface", "et-0/0/2.0"}}}}},
       "protocols mpls"},
      // Last: the intent it creates stays.
      {"sync apply", "POST", "bgp-sync/apply", {{"auto_confirm", true}}, "group UPSTREAM ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.load_configuration(kConfig);
    if (c.with_intent) {
      auto created = call("POST", "bgp-intent/upstreams",
                          {{"name", "Transit A"}, {"policy_name", "TRANSIT-A"}, {"peer_asn", 64600},
                           {"neighbor_v4", "192.0.2.1"}});
      ASSERT_EQ(created.status, 200) << created.body.dump();
    }
    fake.refuse_lines_holding(c.refuse);
    fake.clear_log();
    auto a = call(c.method, c.target, c.body);
    ASSERT_EQ(a.status, 502) << a.body.dump();
    EXPECT_THAT(a.body["error"].get<std::string>(), ::testing::HasSubstr("router rejected config: error: syntax error: "));
    EXPECT_THAT(a.body.dump(), ::testing::HasSubstr(c.refuse));
    for (const auto& text : fake.commands())
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("commit"))) << "sent: " << text;
    EXPECT_EQ(fake.committed(), kConfig);
    EXPECT_FALSE(fake.confirm_pending());

    // An unrelated push whose probe keeps it with a plain commit.
    fake.refuse_lines_holding("");
    auto later = call("POST", "ip-prefixes/announce", {{"prefix", "203.0.113.0/24"}});
    ASSERT_EQ(later.status, 200) << later.body.dump();
    expect_pushed_and_kept(later.body["commands"].get<std::vector<std::string>>(), 5);
    auto want = kConfig;
    for (const auto& l : later.body["commands"]) want.push_back(l.get<std::string>());
    auto got = fake.committed();
    std::ranges::sort(want);
    std::ranges::sort(got);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace cvbgp::test
