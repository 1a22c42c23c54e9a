// The shared firewall filters page in a browser, against the daemon on the
// case's loopback address 1 and the cvbgp-fake-router program on address 2
// that the daemon reaches over SSH; router texts carry a markup probe.
#include "e2e/browser_run.hpp"
#include "support/fake_router_program.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kSharedFiltersRootPassword = "fake-root-pw-62f";

bool received(const std::vector<std::string>& lines, std::string_view what) {
  for (const auto& line : lines)
    if (line.find(what) != std::string::npos) return true;
  return false;
}

TEST(ConsoleSharedFilters, BuildAttachSyncDeleteAndImport) {
  const std::string fake_host = CaseLoopback(LoopbackNet::kE2eSharedFilters).address(2);
  FakeRouterProgram fake({.address = fake_host, .root_password = kSharedFiltersRootPassword, .hostile = true});
  fake.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  BrowserRun run({.script = "shared_filters.mjs",
                  .env = {{"CVBGP_E2E_ROUTER_HOST", fake_host},
                          {"CVBGP_E2E_ROUTER_PORT", std::to_string(fake.port())},
                          {"CVBGP_E2E_ROOT_PASSWORD", kSharedFiltersRootPassword}},
                  .net = LoopbackNet::kE2eSharedFilters});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
  const auto lines = fake.stop();
  EXPECT_TRUE(received(lines, "set firewall family inet filter EDGE-IN term ALLOW-SSH from packet-length 0-1500"))
      << "the sync wrote the custom row as typed";
  EXPECT_TRUE(received(lines, "set interfaces xe-0/1/0 unit 0 family inet filter input EDGE-IN")) << "the binding";
  EXPECT_TRUE(received(lines, "delete firewall family inet filter EDGE-IN")) << "the removal reached the router";
}

}  // namespace
}  // namespace cvbgp::test::e2e
