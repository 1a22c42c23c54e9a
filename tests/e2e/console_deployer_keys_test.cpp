// Deployer keys in a browser: the widget of every page and the system page's
// deployer-access card, against the daemon on the case's loopback address.
#include "e2e/browser_run.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleDeployerKeys, WidgetAndSystemCard) {
  BrowserRun run({.script = "deployer_keys.mjs", .net = LoopbackNet::kE2eDeployerKeys});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
