// The frame of the console's pages in a browser: titles, the sidebar and its
// marking, the user name handed to scripts, local fonts and icons, the
// security policy, the narrow layout, the dialogs, the caching of static
// files, and the shared helpers.
#include "e2e/browser_run.hpp"

namespace cvbgp::test::e2e {
namespace {

// A user name that breaks out of a script or an attribute unless escaped.
constexpr const char* kHostileName = "a\"b'</script><img src=x onerror=window.__x=1>";

TEST(ConsoleBrowser, FrameOfEveryPage) {
  const CaseLoopback loop(LoopbackNet::kE2eFrame);
  BrowserRun run({.script = "frame.mjs",
                  .account_name = kHostileName,
                  .env = {{"CVBGP_E2E_HOSTS", case_hosts(loop, {2, 3})}},
                  .net = LoopbackNet::kE2eFrame});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, SharedHelpers) {
  BrowserRun run({.script = "helpers.mjs", .net = LoopbackNet::kE2eFrame});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, EveryPageFitsPhoneAndLaptopWidths) {
  const CaseLoopback loop(LoopbackNet::kE2eFrame);
  BrowserRun run({.script = "layout.mjs",
                  .env = {{"CVBGP_E2E_HOSTS", case_hosts(loop, {2, 3})}},
                  .net = LoopbackNet::kE2eFrame});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, DialogsHoldTheFocusAndReplacementsAskFirst) {
  BrowserRun run({.script = "dialogs.mjs", .net = LoopbackNet::kE2eFrame});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, SecondVisitRevalidatesStaticFiles) {
  BrowserRun run({.script = "caching.mjs", .net = LoopbackNet::kE2eFrame});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
