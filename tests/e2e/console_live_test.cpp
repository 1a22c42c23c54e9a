// The connection indicator in a browser: live with the daemon, the back-off
// of the reconnects on the page's clock, and a stopped daemon.
#include "e2e/browser_run.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleBrowser, LiveIndicatorAndReconnectBackOff) {
  BrowserRun run({.script = "live.mjs", .net = LoopbackNet::kE2eLive});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
