// Reading a wave's health from an end router's texts, and what is fed to the
// wave generators for one end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/waves/wave_end_params.hpp"
#include "api/waves/wave_probe.hpp"
#include "junos/wave_config.hpp"
#include "routers/router_store.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Checks the pure functions behind the wave checks and the wave configuration, with no server or
// connection. eval_wave_probe turns three router texts into a health state, and wave_device picks
// the router record for an end's host. wave_end_params lays a wave out as seen from one of its
// ends, and its result goes into generate_wave_config, whose lines are then compared by position.
constexpr const char* kIfaceUp = "Interface Admin Link Proto Local Remote\net-0/0/3 up up\net-0/0/3.0 up up inet 10.254.0.0/31\n";
// The first state word stays up and just the second one, the link, is down; an interface needs
// both to count as up.
constexpr const char* kIfaceDown = "Interface Admin Link Proto Local Remote\net-0/0/3 up down\net-0/0/3.0 up down inet\n";
constexpr const char* kIsisUp = "Interface System L State Hold (secs) SNPA\net-0/0/3.0 core2 2 Up 23\n";
constexpr const char* kIsisDown = "Interface System L State Hold (secs) SNPA\net-0/0/3.0 core2 2 Initializing 23\n";
constexpr const char* kBgpEstablished = "Peer AS InPkt OutPkt OutQ Flaps Last Up/Dwn State\n10.255.0.2 64500 12 12 0 0 1w2d Establ\n";

TEST(EvalWaveProbe, ClassifiesFromTheThreeTexts) {
  struct Case {
    std::string name;
    // The far loopback whose row is looked for in the summary. When it is empty iBGP is not judged
    // at all, so a wave can be up with ibgp_up false.
    std::string far;
    std::string iface, isis, bgp;
    std::string state;
    bool iface_up, isis_up, ibgp_up;
  };
  // Read as rules, the rows say: iBGP up without IS-IS is zombie, with the link up or down. With
  // the link down and no iBGP the wave is down. With the link up, a missing adjacency is degraded,
  // and so is missing iBGP when a far loopback is given. Names match as whole fields, so et-0/0/30
  // is not et-0/0/3, and the adjacency has to be on the unit, et-0/0/3.0.
  const std::vector<Case> cases = {
      {"all up", "10.255.0.2", kIfaceUp, kIsisUp, kBgpEstablished, "up", true, true, true},
      {"unit line alone counts", "", "et-0/0/3.0 up up inet\n", kIsisUp, "", "up", true, true, false},
      {"bare interface line counts", "", "et-0/0/3 up up\n", kIsisUp, "", "up", true, true, false},
      {"link down", "", "et-0/0/3 up down\n", kIsisUp, "", "down", false, true, false},
      {"a longer name does not count", "", "et-0/0/30 up up\net-0/0/30.0 up up\n", kIsisUp, "", "down", false, true,
       false},
      {"adjacency on the bare interface does not count", "", kIfaceUp, "et-0/0/3 core2 2 Up 23\n", "", "degraded",
       true, false, false},
      {"adjacency state in lower case", "", kIfaceUp, "et-0/0/3.0 core2 2 up 23\n", "", "up", true, true, false},
      {"adjacency not up", "", kIfaceUp, kIsisDown, "", "degraded", true, false, false},
      {"no far loopback: the summary is not read", "", kIfaceUp, kIsisUp, kBgpEstablished, "up", true, true, false},
      {"Establ anywhere after the address", "10.255.0.2", kIfaceUp, kIsisUp, "10.255.0.2 Establ 64500 1 1\n", "up",
       true, true, true},
      {"counts column", "10.255.0.2", kIfaceUp, kIsisUp, "10.255.0.2 64500 1 1 0 0 3:12 12/15/15/0\n", "up", true,
       true, true},
      {"Active", "10.255.0.2", kIfaceUp, kIsisUp, "10.255.0.2 64500 0 0 0 0 2:03 Active\n", "degraded", true, true,
       false},
      {"Connect", "10.255.0.2", kIfaceUp, kIsisUp, "10.255.0.2 64500 0 0 0 0 2:03 Connect\n", "degraded", true, true,
       false},
      {"another peer", "10.255.0.2", kIfaceUp, kIsisUp, "10.255.0.9 64500 1 1 0 0 1w Establ\n", "degraded", true,
       true, false},
      {"a stored /32 never matches", "10.255.0.2/32", kIfaceUp, kIsisUp, kBgpEstablished, "degraded", true, true,
       false},
      {"empty summary", "10.255.0.2", kIfaceUp, kIsisUp, "", "degraded", true, true, false},
      {"zombie", "10.255.0.2", kIfaceDown, kIsisDown, kBgpEstablished, "zombie", false, false, true},
      {"zombie with the interface up", "10.255.0.2", kIfaceUp, kIsisDown, kBgpEstablished, "zombie", true, false,
       true},
      {"nothing", "10.255.0.2", "", "", "", "down", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = eval_wave_probe("et-0/0/3", c.far, c.iface, c.isis, c.bgp);
    EXPECT_EQ(h.state, c.state);
    EXPECT_EQ(h.iface_up, c.iface_up);
    EXPECT_EQ(h.isis_up, c.isis_up);
    EXPECT_EQ(h.ibgp_up, c.ibgp_up);
    // Zombie is the one state here that carries text in error; down and degraded leave it empty.
    EXPECT_EQ(h.error, c.state == "zombie" ? std::string(kWaveZombieAdvice) : "");
  }
}

// A summary row may show counts such as 12/15/15/0 where the word Establ would stand, so this
// shape marks a session as up. It has to be strict: exactly four non-empty runs of digits, with
// nothing before, after or between them but the slashes.
TEST(IsRibCounts, FourRunsOfDigits) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"12/15/15/0", true}, {"0/0/0/0", true},   {"12/15/15", false}, {"12/15/15/0/1", false},
      {"12//15/0", false},  {"12/15/15/", false}, {"/12/15/15", false}, {"1a/2/3/4", false},
      {"-1/2/3/4", false},  {"", false},          {"Establ", false},
  };
  for (const auto& [field, want] : cases) EXPECT_EQ(is_rib_counts(field), want) << field;
}

// The two ends differ in each field that is set, so a value taken from the wrong end shows up in
// the comparisons.
controlplane::Wave params_wave() {
  controlplane::Wave w;
  w.code = "hou-kc";
  w.name = "Houston - Kansas City";
  w.isis_metric = 30;
  w.mpls_mode = "ldp";
  w.local = {.pop = "HOU", .router = "10.0.0.1", .interface = "et-0/0/0", .address = "10.254.0.0/31",
             .backbone_ip = "10.255.0.1"};
  w.remote = {.pop = "KC", .router = "10.0.0.2", .interface = "et-0/0/1", .address = "10.254.0.1/31",
              .backbone_ip = "10.255.0.2"};
  return w;
}

TEST(WaveEndParams, FacesTheOtherEnd) {
  const auto w = params_wave();
  // The ASN and the local preference are not part of the wave; the caller supplies them, and they
  // pass through unchanged.
  const auto local = wave_end_params(w, w.local, 64500, 250);
  EXPECT_EQ(local.code, "hou-kc");
  EXPECT_EQ(local.description, "Houston - Kansas City");
  EXPECT_EQ(local.interface, "et-0/0/0");
  EXPECT_EQ(local.address, "10.254.0.0/31");
  EXPECT_EQ(local.isis_metric, 30);
  EXPECT_EQ(local.mpls_mode, "ldp");
  EXPECT_EQ(local.local_asn, 64500u);
  EXPECT_EQ(local.local_loopback, "10.255.0.1");
  EXPECT_EQ(local.remote_loopback, "10.255.0.2");
  EXPECT_EQ(local.remote_pop, "KC");
  EXPECT_EQ(local.wave_local_pref, 250);
  // The area is not filled in from the wave; it stays empty in what the generator receives.
  EXPECT_EQ(local.isis_area, "");

  const auto remote = wave_end_params(w, w.remote, 64500, 250);
  EXPECT_EQ(remote.interface, "et-0/0/1");
  EXPECT_EQ(remote.local_loopback, "10.255.0.2");
  EXPECT_EQ(remote.remote_loopback, "10.255.0.1");
  EXPECT_EQ(remote.remote_pop, "HOU");

  // The remote end is known by its POP in any case.
  auto mixed = w;
  mixed.remote.pop = "kc";
  // Comparing addresses shows that the result refers into the wave passed in and is no copy, so it
  // is good only while that wave lives.
  EXPECT_EQ(&wave_far_end(mixed, mixed.remote), &mixed.local);
  EXPECT_EQ(&wave_far_end(mixed, mixed.local), &mixed.remote);
}

TEST(WaveEndParams, FeedTheGeneratorsLines) {
  auto w = params_wave();
  auto ldp = junos::generate_wave_config(wave_end_params(w, w.local, 64500, 200));
  ASSERT_TRUE(ldp) << ldp.error().message();
  // Index 10 is read next, so the size has to be certain first. The first eleven lines cover the
  // interface, IS-IS and MPLS; the BGP lines follow them, which is why the last line describes the
  // neighbor.
  ASSERT_GT(ldp->size(), 11u);
  EXPECT_EQ((*ldp)[10], "set protocols ldp interface et-0/0/0.0");
  EXPECT_EQ(ldp->back(), "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description \"CV-BACKBONE hou-kc (KC)\"");

  w.mpls_mode = "sr";
  auto sr = junos::generate_wave_config(wave_end_params(w, w.local, 64500, 200));
  ASSERT_TRUE(sr);
  // The mode changes what stands at the same position: the label block for segment routing in
  // place of the LDP interface.
  EXPECT_EQ((*sr)[10], "set protocols isis source-packet-routing srgb start-label 16000 index-range 8000");

  // Without the far loopback only the interface, IS-IS and MPLS lines.
  w.remote.backbone_ip.clear();
  auto bare = junos::generate_wave_config(wave_end_params(w, w.local, 64500, 200));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size(), 11u);
}

// Sets just a path for the key and creates no file, since the choice of a device looks at the
// record alone.
store::Router device_record(std::string id, std::string host, bool onboarded, bool key) {
  store::Router r;
  r.id = std::move(id);
  r.host = std::move(host);
  r.is_onboarded = onboarded;
  if (key) r.key_path = "/keys/" + r.id;
  return r;
}

TEST(WaveDevice, ExactHostAndASoundChoiceAmongDuplicates) {
  routers::RouterStore store;
  // The three records for one host go in by falling id, so neither the first one entered nor the
  // lowest id would give rtr-2.
  store.set(device_record("rtr-3", "hou.example", false, false));
  store.set(device_record("rtr-2", "hou.example", true, true));
  store.set(device_record("rtr-1", "hou.example", true, false));
  store.set(device_record("rtr-9", "kc.example", false, false));

  // An empty host finds nothing, which is how an end without a router is skipped. Otherwise the
  // match is exact: case counts, and so does a trailing blank.
  EXPECT_EQ(wave_device(store, ""), nullptr);
  EXPECT_EQ(wave_device(store, "HOU.example"), nullptr);
  EXPECT_EQ(wave_device(store, "hou.example "), nullptr);
  ASSERT_NE(wave_device(store, "kc.example"), nullptr);
  // A single match is returned even though it is neither onboarded nor has a key, so the caller
  // has to check that the record is usable.
  EXPECT_EQ(wave_device(store, "kc.example")->id, "rtr-9");

  test::LogCapture logs;
  auto chosen = wave_device(store, "hou.example");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->id, "rtr-2");  // onboarded with a key
  EXPECT_TRUE(logs.contains("Several routers share a wave end's host"));

  // Setting the same id again replaces the record. Now rtr-2 has a key but is not onboarded and
  // rtr-1 is onboarded without a key, so neither has both.
  store.set(device_record("rtr-2", "hou.example", false, true));
  EXPECT_EQ(wave_device(store, "hou.example")->id, "rtr-1");  // none usable: the lowest id
}

}  // namespace
}  // namespace cvbgp::api
