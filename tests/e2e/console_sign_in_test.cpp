// The sign-in page in a browser: the redirect of a guarded page, escaped
// query texts, the stand-in sign-in and the logout; and the page of a daemon
// without an OAuth client.
#include "e2e/browser_run.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleBrowser, SignInPageAndLogout) {
  BrowserRun run({.script = "login.mjs", .net = LoopbackNet::kE2eSignIn});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

TEST(ConsoleBrowser, SignInPageWithoutOAuthClientNamesTheMissingKey) {
  BrowserRun run({.script = "login_unconfigured.mjs", .oauth = false, .net = LoopbackNet::kE2eSignIn});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
