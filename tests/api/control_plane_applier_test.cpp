// The control-plane applier over a BGP server with a fake speaker: the
// default POP list, and which policies change the wave pair.
#include "api/control_plane/control_plane_applier.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Builds the applier over a real server and stores, with a fake speaker in place of BGP sessions.
// No edge exists until a test calls add_edge.
class ControlPlaneApplierTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the server is stopped while the stores and the log
  // capture still exist.
  ~ControlPlaneApplierTest() override { bgp_->stop(); }
  // An empty url makes an edge without an API. The ASSERT returns from this helper, not from the
  // calling test.
  void add_edge(const std::string& id, const std::string& short_name, const std::string& url) {
    ASSERT_TRUE(bgp_->add_edge(base::Context::background(),
                               bgp::Edge{.id = id, .name = id, .short_name = short_name, .api_url = url}));
  }

  test::LogCapture logs_;
  std::shared_ptr<test::FakeSpeaker> speaker_ = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<bgp::Server> bgp_ =
      std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = "192.0.2.250"}, speaker_);
  CustomerStore customers_;
  fleet::CustomerEdges edges_{{.bgp = *bgp_}};
  fleet::FabricTable fabrics_;
  // Raised by the save callback, so a test can count how often the applier asks for the state to
  // be written.
  int saves_ = 0;
  // Declared last because it is built from the members above, which must exist before it and
  // outlive it.
  ControlPlaneApplier applier_{
      {.customers = customers_, .edges = edges_, .bgp = *bgp_, .fabrics = fabrics_, .save = [this] { ++saves_; }}};
};

TEST_F(ControlPlaneApplierTest, LivePopsAreEdgesWithAnApiAndAShortName) {
  EXPECT_TRUE(live_pops(*bgp_).empty());
  add_edge("e1", "fra", "");
  add_edge("e2", "AMS", "http://127.0.0.1:9");
  add_edge("e3", "", "http://127.0.0.1:9");
  add_edge("e4", "Par", "http://127.0.0.1:9");
  // e1 has no API address and e3 no short name, so both drop out. The other short names come back
  // in lower case.
  EXPECT_EQ(live_pops(*bgp_), (std::vector<std::string>{"ams", "par"}));
}

// A tier of 0 means "keep the current value". The steps share one server, so each starts from the
// pair the last one left.
TEST_F(ControlPlaneApplierTest, OnlyAChangedWavePairIsApplied) {
  struct Step {
    std::uint32_t wave, fallback;
    bgp::WaveLocalPrefs after;
    bool logged;
  };
  // From 200/80, 0/0 changes nothing and 250/0 gives 250/80. Repeating that is no change and logs
  // nothing, and 0/90 keeps the 250 and gives 250/90.
  const Step steps[] = {
      {0, 0, {200, 80}, false},
      {250, 0, {250, 80}, true},
      {250, 0, {250, 80}, false},
      {0, 90, {250, 90}, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.wave << "/" << s.fallback);
    // The capture keeps the messages of earlier steps, so a step is judged by how much the count
    // grows.
    const std::size_t before = logs_.with_message("Control-plane local-pref tiers changed — rebuilding fabric policies").size();
    controlplane::Policy policy;
    // Customer and transit are set in every step. The first step shows that they alone do not
    // trigger a rebuild.
    policy.local_pref = {.wave = s.wave, .customer = 500, .transit = 50, .wave_fallback = s.fallback};
    ASSERT_TRUE(applier_.apply_policy(base::Context::background(), "ams", policy));
    EXPECT_EQ(bgp_->wave_local_prefs(), s.after);
    auto logged = logs_.with_message("Control-plane local-pref tiers changed — rebuilding fabric policies");
    ASSERT_EQ(logged.size(), before + (s.logged ? 1 : 0));
    if (s.logged) {
      EXPECT_EQ(logged.back()["wave"], s.after.wave);
      EXPECT_EQ(logged.back()["fallback"], s.after.fallback);
      EXPECT_EQ(logged.back()["pop"], "ams");
    }
  }
}

TEST_F(ControlPlaneApplierTest, WithoutAnEdgeCustomersAreStoredAndRetiredInTheStoreOnly) {
  customers_.set({.id = "cp-fra-1", .name = "AS1", .peer_asn = 1, .neighbor_ips = {"192.0.2.1"}});
  // Starts with "cp-fra-" but belongs to POP fra-2, as the last part is the ASN. A plain prefix
  // match would retire it along with cp-fra-1.
  customers_.set({.id = "cp-fra-2-7", .name = "AS7", .peer_asn = 7});
  customers_.set({.id = "cust-3", .name = "Acme", .peer_asn = 3});
  const std::vector<store::Customer> doc = {{.id = "cp-FRA-5", .name = "AS5", .peer_asn = 5}};
  // The document lists AS5 alone, so cp-fra-1 is retired. The POP is compared without regard to
  // case, and the call succeeds although no edge serves it.
  ASSERT_TRUE(applier_.apply_pop(base::Context::background(), "FRA", doc));
  std::vector<std::string> ids;
  for (const auto& c : customers_.list()) ids.push_back(c->id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"cp-FRA-5", "cp-fra-2-7", "cust-3"}));
  // One save covers the stored and the retired customer together.
  EXPECT_EQ(saves_, 1);
  auto warned = logs_.with_message("Control-plane document stored — no edge RR registered for POP yet");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["pop"], "fra");
  auto retired = logs_.with_message("Control-plane customer retired");
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0]["customer"], "cp-fra-1");
}

}  // namespace
}  // namespace cvbgp::api
