// Bridge domains through the running daemon against the fake router on
// its own address: the create lines and every check before contact, and delete,
// which reads the router even on a dry run.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_router_fixture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

// Requests go through call(), which takes the part of the path after the router, and each test
// then compares the JSON answer with what the fake router saw or now holds. The fake's connection
// count is what separates checks made before contact from work that needs the router.
class BridgeDomains : public ManagedRouterTest {
 protected:
  BridgeDomains() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdRouterBridgeDomain).address(1)) {}

  // VLAN 100 sits on three ports in two forms: as a list entry beside 200 on et-0/0/1, as a single
  // vlan-id on ae0, and as a list entry beside the range 100-110 on xe-0/1/1. The near misses are
  // 1000 on xe-0/1/0, which only begins with the same digits, and NOVLAN, which has no vlan-id. A
  // later check compares the committed lines with this list as a sequence, so order counts.
  const std::vector<std::string> kConfig{
      "set bridge-domains CUST-A vlan-id 100",
      "set bridge-domains CUST-A routing-interface irb.100",
      "set bridge-domains NOVLAN routing-interface irb.300",
      "set interfaces et-0/0/1 unit 0 family bridge interface-mode trunk",
      "set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 100",
      "set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 200",
      "set interfaces ae0 unit 0 family bridge vlan-id 100",
      "set interfaces xe-0/1/0 unit 5 family bridge vlan-id-list 1000",
      "set interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100",
      "set interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100-110",
      "set interfaces irb unit 100 family inet address 192.0.2.137/29",
  };
};

TEST_F(BridgeDomains, CreateBuildsTheDomainIrbAndTrunksInOrder) {
  // The first trunk name has spaces around it and must come out trimmed in the commands. Both
  // gateways and the description are given, so each optional line appears once.
  auto a = call("POST", "bridge-domains",
                {{"name", "CUST-A"},
                 {"vlan_id", 100},
                 {"trunk_ports", {" et-0/0/1 ", "ae0"}},
                 {"gateway", "192.0.2.137/29"},
                 {"gateway6", "2001:db8:1::1/64"},
                 {"description", "Customer A"},
                 {"dry_run", true}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "previewed");
  // Arrays compare in order: the domain first, then two lines for each port as requested, then the
  // IRB unit with its description before its addresses. The description is the one value put in
  // double quotes.
  EXPECT_EQ(a.body["commands"], Json({
                                    "set bridge-domains CUST-A vlan-id 100",
                                    "set bridge-domains CUST-A routing-interface irb.100",
                                    "set interfaces et-0/0/1 unit 0 family bridge interface-mode trunk",
                                    "set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 100",
                                    "set interfaces ae0 unit 0 family bridge interface-mode trunk",
                                    "set interfaces ae0 unit 0 family bridge vlan-id-list 100",
                                    "set interfaces irb unit 100 description \"Customer A\"",
                                    "set interfaces irb unit 100 family inet address 192.0.2.137/29",
                                    "set interfaces irb unit 100 family inet6 address 2001:db8:1::1/64",
                                }));
  // Limits that pass, and an IPv4-mapped gateway written as its IPv4 address.
  auto edge = call("POST", "bridge-domains",
                   {{"name", std::string(63, 'b')}, {"vlan_id", 4094}, {"gateway", "::ffff:192.0.2.1/125"}, {"dry_run", true}});
  ASSERT_EQ(edge.status, 200) << edge.body.dump();
  // An IPv4-mapped prefix spends 96 bits on its ::ffff: part, so /125 becomes 125 - 96 = /29. With
  // no gateway6 the IPv4 address is the last command, which is why back() finds it.
  EXPECT_EQ(edge.body["commands"].back(), "set interfaces irb unit 4094 family inet address 192.0.2.1/29");
  // A create preview is built from the request alone, unlike a delete preview, which has to read
  // the router.
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(BridgeDomains, EveryBadValueIsRefusedBeforeAnyConnection) {
  // The base is valid by itself, so the one changed key in each case is what the error text
  // answers.
  const Json base{{"name", "CUST-A"}, {"vlan_id", 100}};
  struct Case {
    Json change;
    std::string error;
  };
  // The name of 64 and VLAN 4095 are one past the limits accepted above. A vlan_id of 0 counts as
  // not given and gets the 'required' message, while -1 gets the range message. The mapped address
  // that passes as gateway is refused as gateway6, because it counts as IPv4 there too.
  // Descriptions go out inside double quotes, so a quote, a control character or a closing
  // backslash is refused.
  const std::vector<Case> cases{
      {{{"name", std::string(64, 'b')}}, "bad bridge-domain name (Junos identifier, max 63)"},
      {{{"name", "-lead"}}, "bad bridge-domain name (Junos identifier, max 63)"},
      {{{"name", "a b"}}, "bad bridge-domain name (Junos identifier, max 63)"},
      {{{"vlan_id", 4095}}, "vlan_id must be 1-4094"},
      {{{"vlan_id", -1}}, "vlan_id must be 1-4094"},
      {{{"vlan_id", 0}}, "Key: 'vlan_id' Error:Field validation for 'vlan_id' failed on the 'required' tag"},
      {{{"trunk_ports", {"et-0/0/1.0"}}}, R"(trunk port must be a physical interface like et-0/0/0 (got "et-0/0/1.0"))"},
      {{{"trunk_ports", {""}}}, R"(trunk port must be a physical interface like et-0/0/0 (got ""))"},
      {{{"trunk_ports", {"ae0;x"}}}, R"(trunk port must be a physical interface like et-0/0/0 (got "ae0;x"))"},
      {{{"description", "say \"hi\""}}, "description cannot contain quotes or newlines"},
      {{{"description", "two\nlines"}}, "description cannot contain quotes or newlines"},
      {{{"description", "ends in \\"}}, "description cannot contain quotes or newlines"},
      {{{"description", "tab\there"}}, "description cannot contain quotes or newlines"},
      {{{"gateway", "192.0.2.137"}}, R"(gateway must be CIDR like 192.0.2.137/29 (got "192.0.2.137"))"},
      {{{"gateway", "192.0.2.137/29 x"}}, R"(gateway must be CIDR like 192.0.2.137/29 (got "192.0.2.137/29 x"))"},
      {{{"gateway6", "192.0.2.137/29"}}, "gateway 192.0.2.137/29 does not match family inet6"},
      {{{"gateway", "2001:db8::1/64"}}, "gateway 2001:db8::1/64 does not match family inet"},
      {{{"gateway6", "::ffff:192.0.2.1/120"}}, "gateway ::ffff:192.0.2.1/120 does not match family inet6"},
      {{{"minutes", 70000}}, "invalid minutes 70000: must be 0..65535"},
  };
  for (const auto& c : cases) {
    Json body = base;
    // update() replaces the keys present in the change and keeps the others, so name and vlan_id
    // stay filled unless the case is about them.
    body.update(c.change);
    auto a = call("POST", "bridge-domains", body);
    EXPECT_EQ(a.status, 400) << body.dump();
    EXPECT_EQ(a.body["error"], c.error) << body.dump();
  }
  // On delete the name comes from the path and has its own, shorter message.
  auto bad = call("DELETE", "bridge-domains/a;b");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body["error"], "bad bridge-domain name");
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(BridgeDomains, DeleteReadsTheRouterForItsVlanOnEveryPort) {
  fake.load_configuration(kConfig);
  struct Case {
    std::string query;
    std::vector<std::string> commands;
  };
  // Only lowercase "true" turns remove_irb on; with "TRUE" the irb line is absent and the rest is
  // the same. NOVLAN has no VLAN to look for, so neither port lines nor an irb line follow, even
  // with remove_irb=true. Each port line repeats the form found on the router, vlan-id or
  // vlan-id-list.
  const std::vector<Case> cases{
      {"CUST-A?remove_irb=true&dry_run=true",
       {"delete bridge-domains CUST-A", "delete interfaces et-0/0/1 unit 0 family bridge vlan-id-list 100",
        "delete interfaces ae0 unit 0 family bridge vlan-id 100",
        "delete interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100", "delete interfaces irb unit 100"}},
      {"CUST-A?remove_irb=TRUE&dry_run=true",
       {"delete bridge-domains CUST-A", "delete interfaces et-0/0/1 unit 0 family bridge vlan-id-list 100",
        "delete interfaces ae0 unit 0 family bridge vlan-id 100",
        "delete interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100"}},
      {"NOVLAN?remove_irb=true&dry_run=true", {"delete bridge-domains NOVLAN"}},
  };
  for (const auto& c : cases) {
    auto a = call("DELETE", "bridge-domains/" + c.query);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "previewed");
    EXPECT_EQ(a.body["commands"], Json(c.commands)) << c.query;
  }
  // The previews did connect, yet the committed configuration is still exactly what was loaded.
  EXPECT_GT(fake.connections(), 0);
  EXPECT_EQ(fake.committed(), kConfig);

  auto missing = call("DELETE", "bridge-domains/GHOST?dry_run=true");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["error"], "bridge domain GHOST not found on router");
  // The full path is spelled out because the router id is the wrong part here. An unknown router
  // answers 400, an unknown domain 404.
  auto unknown = daemon.call("DELETE", "/api/routers/rtr-missing/bridge-domains/CUST-A");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "router not found");
}

TEST_F(BridgeDomains, DeleteAndCreatePushWithTheirWindow) {
  // Without remove_irb there is no line for irb unit 100.
  const std::vector<std::string> lines{"delete bridge-domains CUST-A",
                                       "delete interfaces et-0/0/1 unit 0 family bridge vlan-id-list 100",
                                       "delete interfaces ae0 unit 0 family bridge vlan-id 100",
                                       "delete interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100"};
  // `pushed` is the expected window in minutes. Text that is no number, zero and negatives fall
  // back to 5, while "12x" is read up to its first non-digit and gives 12.
  struct Case {
    std::string query;
    int pushed;
  };
  // dry_run=TRUE is no dry run.
  const std::vector<Case> cases{{"?minutes=abc", 5}, {"?minutes=0", 5}, {"?minutes=-3", 5},
                                {"?dry_run=TRUE", 5}, {"?minutes=12x", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // The previous round really deleted the domain, so it has to be loaded again, and the log is
    // emptied so that an earlier push cannot satisfy this round.
    fake.load_configuration(kConfig);
    fake.clear_log();
    auto a = call("DELETE", "bridge-domains/CUST-A" + c.query);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["status"], "applied");
    EXPECT_EQ(a.body["commands"], Json(lines));
    expect_pushed_and_kept(lines, c.pushed);
    EXPECT_THAT(fake.committed(), ::testing::Not(::testing::Contains("set bridge-domains CUST-A vlan-id 100")));
    // Only the entry for 100 leaves et-0/0/1. The loop below looks for " 100" with its leading
    // space at the end of a line, so neither 1000 nor 100-110 matches, and the irb address line
    // ends in /29.
    EXPECT_THAT(fake.committed(), ::testing::Contains("set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 200"));
    // No port holds VLAN 100 afterwards; a range that merely covers it stays.
    for (const auto& l : fake.committed())
      EXPECT_FALSE(l.starts_with("set interfaces ") && l.ends_with(" 100")) << l;
    EXPECT_THAT(fake.committed(), ::testing::Contains("set interfaces xe-0/1/1 unit 0 family bridge vlan-id-list 100-110"));
  }

  // In a body, too, a negative window becomes 5. The routing-interface line is sent even without a
  // gateway, its unit taken from the VLAN: 300 gives irb.300.
  auto created = call("POST", "bridge-domains", {{"name", "CUST-B"}, {"vlan_id", 300}, {"minutes", -2}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  EXPECT_EQ(created.body["status"], "applied");
  expect_pushed_and_kept({"set bridge-domains CUST-B vlan-id 300", "set bridge-domains CUST-B routing-interface irb.300"}, 5);

  fake.reject_commits("error: bridge-domains CUST-C: vlan-id already in use");
  auto refused = call("POST", "bridge-domains", {{"name", "CUST-C"}, {"vlan_id", 301}});
  ASSERT_EQ(refused.status, 502) << refused.body.dump();
  EXPECT_THAT(refused.body["error"].get<std::string>(), ::testing::HasSubstr("vlan-id already in use (output: "));
  // A refused commit still reports the two commands that were tried.
  EXPECT_EQ(refused.body["commands"].size(), 2u);
}

}  // namespace
}  // namespace cvbgp::test
