// A generated wave configuration applied to the fake router with commit
// confirmed, then read back through the loopback and BGP-group readers.
#include <gtest/gtest.h>

#include <algorithm>

#include "junos/bgp_groups.hpp"
#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "junos/isis.hpp"
#include "junos/isis_state.hpp"
#include "junos/wave_config.hpp"
#include "junos/wave_switch_config.hpp"
#include "support/fake_router/fake_router.hpp"
#include "wave_example.hpp"

namespace cvbgp::junos {
namespace {

class WaveTurnUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add_account({.user = "cv-bgp", .password = "pw"});
    router.load_configuration({"set system host-name mx-fra1"});
  }
  Client client() {
    return Client({.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"});
  }

  test::FakeRouter router;
};

TEST_F(WaveTurnUpTest, RouterEndIsReadBackAfterCommitConfirmed) {
  auto lines = generate_wave_config(test_waves::w7());
  ASSERT_TRUE(lines.has_value()) << lines.error().message();
  auto c = client();
  auto reply = commit_confirmed(c, *lines, 5);
  ASSERT_TRUE(reply.ok()) << reply.error->message() << "\n" << reply.output;
  EXPECT_TRUE(router.confirm_pending());

  auto lo = get_loopback_iso(c);
  ASSERT_TRUE(lo.has_value()) << lo.error().message();
  EXPECT_EQ(lo->loopback, "10.255.0.1");
  EXPECT_EQ(lo->iso_address, isis_net(lo->loopback, "49.0001").value());

  auto groups = get_bgp_groups(c);
  ASSERT_TRUE(groups.has_value()) << groups.error().message();
  auto backbone =
      std::find_if(groups->begin(), groups->end(), [](const BGPGroupConfig& g) { return g.name == "CV-BACKBONE"; });
  ASSERT_NE(backbone, groups->end());
  EXPECT_EQ(backbone->type, "internal");
  EXPECT_EQ(backbone->neighbors, std::vector<std::string>{"10.255.0.2"});
  EXPECT_EQ(backbone->import_policy, std::vector<std::string>{"CV-BACKBONE-IMPORT"});
  EXPECT_EQ(backbone->export_policy, std::vector<std::string>{"CV-BACKBONE-EXPORT"});

  // Not confirmed: the router takes the wave out again by itself.
  router.advance_clock(std::chrono::minutes(5));
  EXPECT_FALSE(router.confirm_pending());
  auto after = get_loopback_iso(c);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->loopback, "");
  EXPECT_EQ(router.committed(), std::vector<std::string>{"set system host-name mx-fra1"});
}

TEST_F(WaveTurnUpTest, ConfirmedRouterAndSwitchEndsStay) {
  auto c = client();
  ASSERT_TRUE(commit_confirmed(c, generate_wave_config(test_waves::w7()).value(), 5).ok());
  ASSERT_TRUE(confirm_commit(c).ok());
  router.advance_clock(std::chrono::minutes(30));
  auto committed = router.committed();
  EXPECT_NE(std::find(committed.begin(), committed.end(), "set protocols isis interface et-0/0/2.0 level 2 metric 10"),
            committed.end());

  test::FakeRouter hand_off;
  hand_off.add_account({.user = "cv-bgp", .password = "pw"});
  Client sw({.host = "127.0.0.1", .port = hand_off.port(), .username = "cv-bgp", .password = "pw"});
  auto lines = generate_wave_switch_config("W7", "", "xe-0/0/10", "xe-0/0/11", 3001);
  ASSERT_TRUE(lines.has_value());
  auto reply = commit_confirmed(sw, *lines, 5);
  ASSERT_TRUE(reply.ok()) << reply.error->message();
  auto on_switch = hand_off.committed();
  EXPECT_NE(std::find(on_switch.begin(), on_switch.end(), "set vlans cv-wave-W7 vlan-id 3001"), on_switch.end());
  EXPECT_NE(std::find(on_switch.begin(), on_switch.end(),
                      "set interfaces xe-0/0/11 unit 0 family ethernet-switching vlan members cv-wave-W7"),
            on_switch.end());
}

}  // namespace
}  // namespace cvbgp::junos
