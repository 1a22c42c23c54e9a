// The router list, the router detail page and the setup wizard in a browser,
// against the daemon on the case's loopback address 1 and the
// cvbgp-fake-router program on address 2 that the daemon reaches over SSH: a
// root account with a password, an MX204-like configuration and outputs that
// carry a markup probe.
#include "e2e/browser_run.hpp"
#include "support/fake_router_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kRoutersRootPassword = "fake-root-pw-7e1";

// Runs `script` against the daemon and a hostile fake router; the router's
// log of received commands and scripts once the run is over. The script's
// records may take the case's address 3.
std::vector<std::string> run_routers_script(const std::string& script, std::string admin_yaml = {}) {
  const CaseLoopback loop(LoopbackNet::kE2eRouters);
  const std::string fake_host = loop.address(2);
  FakeRouterProgram fake({.address = fake_host, .root_password = kRoutersRootPassword, .hostile = true});
  fake.start();
  if (::testing::Test::HasFatalFailure()) return {};
  BrowserRun run({.script = script,
                  .admin_yaml = std::move(admin_yaml),
                  .env = {{"CVBGP_E2E_ROUTER_HOST", fake_host},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(fake.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kRoutersRootPassword},
                          {"CVBGP_E2E_HOSTS", case_hosts(loop, {3})}},
                  .net = LoopbackNet::kE2eRouters});
  run.start();
  if (::testing::Test::HasFatalFailure()) return {};
  run.run_script();
  return fake.stop();
}

TEST(ConsoleRouters, ListAndDetail) {
  const auto received = run_routers_script("routers.mjs");
  ASSERT_FALSE(received.empty());
  // The descriptions the page refused never reached the router.
  for (const auto& line : received) EXPECT_EQ(line.find("refused-desc"), std::string::npos) << line;
}

// The wizard's deployment routes are stubbed in the browser; the router
// and wave steps run against the daemon and the fake.
// The wave registry link is set here (ListAndDetail runs without one).
TEST(ConsoleRouters, SetupWizard) {
  run_routers_script("setup.mjs", "  wave_registry_url: \"https://registry.invalid/waves?view=pops&x=1\"\n");
}

// A live wave that only seeding can store: its code, one POP and its name
// are markup.
constexpr const char* kSeededWaveState = R"j({"waves": [{"wave": {
  "code": "<img src=x onerror=\"window.__x=1\">", "name": "<img src=x onerror=\"window.__x=1\">",
  "status": "live", "capacityGbps": 40, "isisMetric": 10, "mplsMode": "ldp",
  "local": {"pop": "<img src=x onerror=\"window.__x=1\">", "router": "192.0.2.1", "interface": "xe-0/0/1",
            "address": "10.254.0.0/31", "backboneIp": "10.255.0.1"},
  "remote": {"pop": "dal", "router": "192.0.2.2", "interface": "xe-0/0/2",
             "address": "10.254.0.1/31", "backboneIp": "10.255.0.2"}},
  "seen_by": {"dal": "2026-12-01T10:00:00Z"},
  "health": {"state": "up", "isis_up": true, "iface_up": true, "ibgp_up": true,
             "checked_at": "2026-12-01T10:00:00Z", "last_change": "2026-12-01T10:00:00Z"},
  "updated_at": "2026-12-01T10:00:00Z"}]})j";

// Besides the seeded wave, one between two hostile fakes on addresses 2 and
// 3: its check, previews and the router and switch turn-ups reach them.
TEST(ConsoleRouters, BackboneWaves) {
  const CaseLoopback loop(LoopbackNet::kE2eRouters);
  FakeRouterProgram near({.address = loop.address(2), .root_password = kRoutersRootPassword, .hostile = true});
  FakeRouterProgram far({.address = loop.address(3), .root_password = kRoutersRootPassword, .hostile = true});
  ASSERT_NO_FATAL_FAILURE(near.start());
  ASSERT_NO_FATAL_FAILURE(far.start());
  BrowserRun run({.script = "waves.mjs",
                  .env = {{"CVBGP_E2E_ROUTER_HOST", loop.address(2)},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(near.port())},
                          {"CVBGP_E2E_FAR_ROUTER_HOST", loop.address(3)},
                          {"CVBGP_E2E_FAR_ROUTER_PORT", std::to_string(far.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kRoutersRootPassword}},
                  .net = LoopbackNet::kE2eRouters,
                  .state_text = kSeededWaveState});
  run.start();
  if (::testing::Test::HasFatalFailure()) return;
  run.run_script();
  auto sent_to = [](FakeRouterProgram& fake) {
    std::string all;
    for (const auto& line : fake.stop()) all += line + "\n";
    return all;
  };
  const std::string near_log = sent_to(near);
  const std::string far_log = sent_to(far);
  // The near end's turn-up with its 10 minute window; the far end is also
  // the near end's switch and got only the switch lines: its own turn-up
  // was declined at the confirmation.
  EXPECT_NE(near_log.find("set interfaces et-0/0/0 mtu 9192"), std::string::npos) << near_log;
  EXPECT_NE(near_log.find("commit confirmed 10"), std::string::npos) << near_log;
  EXPECT_NE(far_log.find("set vlans cv-wave-aus-sea"), std::string::npos) << far_log;
  EXPECT_NE(far_log.find("commit confirmed 10"), std::string::npos) << far_log;
  EXPECT_EQ(far_log.find("set interfaces et-0/0/0 mtu 9192"), std::string::npos) << far_log;
}

}  // namespace
}  // namespace cvbgp::test::e2e
