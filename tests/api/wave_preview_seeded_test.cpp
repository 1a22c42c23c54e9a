// A wave seeded from a control-plane document is stored as received, without
// the checks of the API: its previews still answer 200, with the generator's
// refusal for the end it can't build.
#include <gtest/gtest.h>

#include "base/time.hpp"
#include "controlplane/wave.hpp"
#include "ops_api_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api::testing {
namespace {

// Puts one planned wave straight into the running server's store with seed, then reads its switch
// and router previews over HTTP. The local end has a switch but VLAN 0, and the remote end has no
// switch. Errors are reported per end inside the answer, so one end that can't be built neither
// fails the request nor affects the router preview.
TEST(WavePreviewSeeded, ASwitchEndWithoutAVlanGetsTheRangeError) {
  test::ScratchDir dir;
  OpsApi api(dir.path());
  controlplane::Wave wave{.code = "ams-fra",
                          .name = "Amsterdam - Frankfurt",
                          .status = "planned",
                          .capacity_gbps = 100,
                          .isis_metric = 10,
                          .mpls_mode = "ldp",
                          .local = {.pop = "ams",
                                    .router = "192.0.2.1",
                                    .interface = "et-0/0/0",
                                    .address = "10.254.0.0/31",
                                    .backbone_ip = "10.255.0.1",
                                    .switch_host = "192.0.2.9",
                                    .switch_port = "xe-0/0/1",
                                    .router_port = "xe-0/0/2",
                                    .vlan_id = 0},
                          .remote = {.pop = "fra",
                                     .router = "192.0.2.2",
                                     .interface = "et-0/0/1",
                                     .address = "10.254.0.1/31",
                                     .backbone_ip = "10.255.0.2"}};
  // Seeding leaves vlan_id at 0. An insert through the wave service would have picked a VLAN for
  // an end with a switch, and the case would be lost. The returned list holds the codes that were
  // added, so this also proves the wave is in place.
  ASSERT_EQ(api.admin().server().stores().waves.seed("ams", {wave}, base::Time::clock::now()),
            std::vector<std::string>{"ams-fra"});

  auto switches = api.call("GET", "/api/waves/ams-fra/switch-junos");
  ASSERT_EQ(switches.status, 200) << switches.text;
  EXPECT_EQ(switches.body["ends"]["ams"]["error"], "wave ams-fra: vlan 0 out of range (1-4094)") << switches.text;
  // An end carries either an error or commands, so a client can tell from the keys which one it
  // got.
  EXPECT_FALSE(switches.body["ends"]["ams"].contains("commands"));
  EXPECT_FALSE(switches.body.contains("note"));

  // The router ends build as usual.
  auto routers = api.call("GET", "/api/waves/ams-fra/junos");
  ASSERT_EQ(routers.status, 200) << routers.text;
  EXPECT_TRUE(routers.body["ends"]["ams"].contains("commands")) << routers.text;
  EXPECT_TRUE(routers.body["ends"]["fra"].contains("commands")) << routers.text;
}

}  // namespace
}  // namespace cvbgp::api::testing
