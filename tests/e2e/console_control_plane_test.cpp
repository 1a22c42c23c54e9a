// The control-plane card of the dashboard and the sync button of the system
// page in a browser, against a stub control plane with one good POP, one
// failing POP and one whose name is markup.
#include <string>

#include <fmt/format.h>

#include "e2e/browser_run.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::test::e2e {
namespace {

TEST(ConsoleControlPlane, CardAndButtons) {
  HttpStub cp;
  cp.on("GET", "/bgp/control-plane/ams/version",
        {.body = R"({"success": true, "data": {"version": "0123456789abcdef"}})"});
  cp.on("GET", "/bgp/control-plane/ams",
        {.body = R"({"success": true, "data": {"pop": {"code": "ams"}, "version": "0123456789abcdef",
                     "neighbors": [{"asn": "64500", "owns": true}]}})"});
  cp.on("GET", "/bgp/control-plane/bad/version",
        {.status = 500, .body = R"({"success": false, "data": {"error": "control plane down"}})"});
  BrowserRun run({.script = "control_plane.mjs",
                  .extra_yaml = fmt::format("control_plane:\n  enabled: true\n  endpoint: {}\n  secret: cp-e2e\n"
                                            "  pops: ['ams', 'bad', '<img src=x onerror=\"window.__x=1\">']\n",
                                            cp.url()),
                  .net = LoopbackNet::kE2eControlPlane});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
}

}  // namespace
}  // namespace cvbgp::test::e2e
