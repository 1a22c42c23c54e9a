// The router list and the router detail page in a browser, against the
// daemon on 127.0.145.1 and a fake Junos router on 127.0.145.2 that the
// daemon reaches over SSH: a root account with a password, a small
// configuration and outputs that carry a markup probe.
#include "e2e/browser_run.hpp"
#include "support/fake_router/canned_outputs.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kRoutersHost = "127.0.145.1";
constexpr const char* kRoutersFake = "127.0.145.2";
constexpr const char* kRoutersRootPassword = "fake-root-pw-7e1";
constexpr const char* kRoutersProbe = R"(<img src=x onerror="window.__x=1">)";

void routers_fake_setup(FakeRouter& fake) {
  fake.add_account({.user = "root", .password = kRoutersRootPassword});
  for (auto& [command, reply] : fake::canned_outputs()) fake.set_output(command, reply);
  fake.set_output("show interfaces descriptions",
                  {.out = fmt::format("Interface       Admin Link Description\n"
                                      "xe-0/1/0        up    up   {}\n"
                                      "et-0/0/0        up    down Wave to AMS\n",
                                      kRoutersProbe)});
  fake.set_output("show chassis environment", {.out = fmt::format("Class Item Status Measurement\nTemp  {} OK\n", kRoutersProbe)});
  fake.set_output("show route 192.0.2.0/24", {.out = "inet.0: 1 destinations\n192.0.2.0/24 *[BGP/170] via xe-0/1/0.0\n"});
  fake.set_output("show isis adjacency",
                  {.out = "Interface             System         L State        Hold (secs) SNPA\n"
                          "et-0/0/0.0            core2          2  Up                   23\n"});
  fake.set_output("show isis interface",
                  {.out = "Interface             L CirID Level 1 DR        Level 2 DR        L1/L2 Metric\n"
                          "lo0.0                 0   0x1 Passive           Passive                  0/0\n"});
  fake.load_configuration({
      "set system host-name mx-fra1",
      "set interfaces xe-0/1/0 description \"uplink\"",
      "set interfaces xe-0/1/0 unit 0 family inet address 192.0.2.1/31",
      "set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
      "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00",
      "set protocols bgp group CV-BACKBONE type internal",
      "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2",
      "set protocols bgp group UPSTREAM type external",
      "set protocols bgp group UPSTREAM neighbor 198.51.100.7 peer-as 64501",
      "set protocols bgp group UPSTREAM neighbor 198.51.100.7 description \"transit <img src=x onerror=window.__x=1>\"",
      "set policy-options prefix-list CORV 203.0.113.0/24",
      "set bridge-domains CUST-VLAN vlan-id 120",
      "set bridge-domains CUST-VLAN routing-interface irb.120",
      "set interfaces et-0/0/1 unit 0 family bridge interface-mode trunk",
      "set interfaces et-0/0/1 unit 0 family bridge vlan-id-list 120",
      "set policy-options prefix-list as-1 192.0.2.0/24",
      "set policy-options prefix-list CUST-A 198.51.100.0/24",
      fmt::format("set snmp description \"{}\"", "cfg <img src=x onerror=window.__x=1>"),
  });
}

TEST(ConsoleRouters, ListAndDetail) {
  FakeRouter fake{{.listen_v6 = false, .address = kRoutersFake}};
  routers_fake_setup(fake);
  BrowserRun run({.script = "routers.mjs",
                  .env = {{"CVBGP_E2E_ROUTER_HOST", kRoutersFake},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(fake.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kRoutersRootPassword}},
                  .host = kRoutersHost});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
  // The descriptions the page refused never reached the router.
  for (const auto& texts : {fake.commands(), fake.scripts()})
    for (const auto& text : texts) EXPECT_EQ(text.find("refused-desc"), std::string::npos) << text;
}

// The wizard's deployment and wave routes are stubbed in the browser; the
// router step runs against the daemon and the fake.
TEST(ConsoleRouters, SetupWizard) {
  FakeRouter fake{{.listen_v6 = false, .address = kRoutersFake}};
  routers_fake_setup(fake);
  BrowserRun run({.script = "setup.mjs",
                  .env = {{"CVBGP_E2E_ROUTER_HOST", kRoutersFake},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(fake.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kRoutersRootPassword}},
                  .host = kRoutersHost});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
