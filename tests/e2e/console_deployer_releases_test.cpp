// The deployer page and the dashboard's downloads card in a browser, against
// the daemon on the case's loopback address 1.
#include "e2e/browser_run.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleDeployerReleases, UploadListDeleteTemplatesAndDashboardTiles) {
  BrowserRun run({.script = "deployer_releases.mjs", .net = LoopbackNet::kE2eDeployerReleases});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
