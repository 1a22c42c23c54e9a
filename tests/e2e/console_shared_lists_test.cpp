// The shared lists page in a browser, against the daemon on the case's
// loopback address 1 and the cvbgp-fake-router program on address 2 that the
// daemon reaches over SSH; router texts carry a markup probe.
#include "e2e/browser_run.hpp"
#include "support/fake_router_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kSharedListsRootPassword = "fake-root-pw-51a";

TEST(ConsoleSharedLists, CreateEditSyncAndDelete) {
  const std::string fake_host = CaseLoopback(LoopbackNet::kE2eSharedLists).address(2);
  FakeRouterProgram fake({.address = fake_host, .root_password = kSharedListsRootPassword, .hostile = true});
  fake.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  BrowserRun run({.script = "shared_lists.mjs",
                  .env = {{"CVBGP_E2E_ROUTER_HOST", fake_host},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(fake.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kSharedListsRootPassword}},
                  .net = LoopbackNet::kE2eSharedLists});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
  const auto received = fake.stop();
  bool pushed = false;
  for (const auto& line : received) pushed = pushed || line.find("prefix-list MGMT 203.0.113.0/24") != std::string::npos;
  EXPECT_TRUE(pushed) << "the sync reached the router";
}

}  // namespace
}  // namespace cvbgp::test::e2e
