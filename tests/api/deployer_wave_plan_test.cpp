// The deployer's wave plan, built from a wave and the router inventory, and
// the deploy log's cut texts and length.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/deployer/deployer_waves.hpp"
#include "base/time.hpp"

namespace cvbgp::api {
namespace {

using Json = base::Json;

// The ellipsis takes 3 bytes in UTF-8 and the rest 12, so the mark adds 15 bytes. It comes on top
// of the limit: a text cut at 2048 bytes ends up 2063 long.
constexpr const char* kPlanCutMark = "\u2026 [truncated]";

// Only the local end has a switch, a router port and a VLAN; the remote end leaves them at their
// defaults, so one plan shows both forms. The two addresses are the halves of one /31. It returns
// a fresh value, so a case may change its copy freely.
controlplane::Wave plan_wave() {
  controlplane::Wave w;
  w.code = "hou-kc";
  w.name = "Houston - Kansas City";
  w.status = "turning_up";
  w.isis_metric = 20;
  w.mpls_mode = "ldp";
  w.local = {.pop = "hou",
             .router = "mx-hou.example",
             .interface = "et-0/0/0",
             .address = "10.254.0.0/31",
             .backbone_ip = "10.255.0.1",
             .switch_host = "sw-hou.example",
             .switch_port = "ge-0/0/1",
             .router_port = "ge-0/0/2",
             .vlan_id = 301};
  w.remote = {.pop = "kc",
              .router = "mx-kc.example",
              .interface = "et-0/0/1",
              .address = "10.254.0.1/31",
              .backbone_ip = "10.255.0.2"};
  return w;
}

// Holds the router inventory that the plan looks hosts up in. The tests change the wave and leave
// the inventory alone, so a difference between two plans comes from the wave.
class WavePlan : public ::testing::Test {
 protected:
  void SetUp() override {
    routers.set({.id = "rtr-1", .name = "mx-hou", .host = "mx-hou.example", .is_onboarded = true});
    routers.set({.id = "rtr-2", .name = "sw-hou", .host = "sw-hou.example"});
    // Same host but for case: an exact match only.
    routers.set({.id = "rtr-3", .name = "mx-kc", .host = "MX-KC.example", .is_onboarded = true});
  }
  // The record carries nothing but the wave, which is why the first test expects no "allocated"
  // key in the plan.
  Json plan(const controlplane::Wave& w) {
    return build_wave_plan(WaveRecord{.wave = w}, routers, 65550, 200);
  }
  // Gives the keys in the order the object iterates them. The tests rely on that order for the
  // ends, but compare an end's own fields unordered.
  static std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  }

  routers::RouterStore routers;
};

TEST_F(WavePlan, EachEndWithItsDevicesCommandsAndChecks) {
  const auto p = plan(plan_wave());
  // The plan repeats the wave through the same Json conversion that is used here, so a field added
  // to that conversion needs no change in this line.
  EXPECT_EQ(p["wave"], Json(plan_wave()));
  EXPECT_FALSE(p.contains("allocated"));
  ASSERT_EQ(keys(p["ends"]), (std::vector<std::string>{"hou", "kc"}));

  const auto& hou = p["ends"]["hou"];
  EXPECT_THAT(keys(hou), ::testing::UnorderedElementsAre("pop", "router_host", "address", "backbone_ip", "vlan_id",
                                                         "far_pop", "far_address_ip", "far_backbone_ip", "router",
                                                         "router_commands", "switch_host", "switch",
                                                         "switch_commands", "verify"));
  EXPECT_EQ(hou["pop"], "hou");
  EXPECT_EQ(hou["router_host"], "mx-hou.example");
  EXPECT_EQ(hou["address"], "10.254.0.0/31");
  EXPECT_EQ(hou["backbone_ip"], "10.255.0.1");
  EXPECT_EQ(hou["vlan_id"], 301);
  EXPECT_EQ(hou["far_pop"], "kc");
  EXPECT_EQ(hou["far_address_ip"], "10.254.0.1");
  EXPECT_EQ(hou["far_backbone_ip"], "10.255.0.2");
  EXPECT_EQ(hou["router"], (Json{{"id", "rtr-1"}, {"name", "mx-hou"}, {"onboarded", true}}));
  // Must be an ASSERT: index 32 below is the last of 33 commands and is only there if the count is
  // right.
  ASSERT_EQ(hou["router_commands"].size(), 33u) << hou.dump();
  EXPECT_EQ(hou["router_commands"][0], "set interfaces et-0/0/0 description \"Houston - Kansas City\"");
  EXPECT_EQ(hou["router_commands"][32],
            "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description \"CV-BACKBONE hou-kc (kc)\"");
  EXPECT_EQ(hou["switch_host"], "sw-hou.example");
  // The rtr-2 record never sets is_onboarded, so a matched device can still be reported as not
  // onboarded.
  EXPECT_EQ(hou["switch"], (Json{{"id", "rtr-2"}, {"name", "sw-hou"}, {"onboarded", false}}));
  ASSERT_EQ(hou["switch_commands"].size(), 10u);
  EXPECT_EQ(hou["switch_commands"][1], "set vlans cv-wave-hou-kc vlan-id 301");
  // The ping runs from this end's address to the far one, both without /31, so each end gets the
  // mirror image of the other's command.
  EXPECT_EQ(hou["verify"], (Json{{"isis", "show isis adjacency"},
                                 {"ping", "ping 10.254.0.1 source 10.254.0.0 count 3 rapid"},
                                 {"ibgp", "show bgp summary group CV-BACKBONE"}}));

  // No switch: none of its keys. A host that no record has exactly: no
  // router, the commands still there.
  const auto& kc = p["ends"]["kc"];
  for (const char* key : {"switch_host", "switch", "switch_commands", "switch_error"})
    EXPECT_FALSE(kc.contains(key)) << key;
  // The wave says mx-kc.example and the inventory holds MX-KC.example, so no record matches. The
  // router is null, yet all 33 commands are built, since they need the wave and not the record.
  EXPECT_EQ(kc["router"], nullptr);
  // The remote end sets no VLAN; the plan still carries the key, with the field's default of 0.
  EXPECT_EQ(kc["vlan_id"], 0);
  EXPECT_EQ(kc["far_pop"], "hou");
  EXPECT_EQ(kc["router_commands"].size(), 33u);
  EXPECT_EQ(kc["verify"]["ping"], "ping 10.254.0.0 source 10.254.0.1 count 3 rapid");
}

// Each row breaks one field of a good wave and checks what drops out of the plan. A gap costs only
// the parts that need the field, and the plan as a whole is still built.
TEST_F(WavePlan, GapsInTheWaveShowPerEnd) {
  // The lambdas capture nothing, so they convert to plain function pointers. A check that ignores
  // one end leaves that parameter unnamed.
  struct Case {
    const char* what;
    void (*change)(controlplane::Wave&);
    void (*check)(const Json& hou, const Json& kc);
  };
  const std::vector<Case> cases = {
      {"no interface at hou",
       [](controlplane::Wave& w) { w.local.interface = ""; },
       [](const Json& hou, const Json& kc) {
         // The error takes the place of the commands: an end has either router_commands or
         // router_error. The other end keeps its commands, because the missing interface is not
         // its own.
         EXPECT_EQ(hou["router_error"], "wave hou-kc: no interface configured for this end");
         EXPECT_FALSE(hou.contains("router_commands"));
         EXPECT_TRUE(hou.contains("verify"));
         EXPECT_TRUE(kc.contains("router_commands"));
       }},
      {"no router-facing switch port",
       [](controlplane::Wave& w) { w.local.router_port = ""; },
       [](const Json& hou, const Json&) {
         EXPECT_EQ(hou["switch_error"], "wave hou-kc: no router-facing switch port configured");
         EXPECT_FALSE(hou.contains("switch_commands"));
         // The switch record is found by host, which this row leaves set, so the switch is still
         // named although its commands can't be built.
         EXPECT_TRUE(hou.contains("switch"));
       }},
      {"no address at hou",
       [](controlplane::Wave& w) { w.local.address = ""; },
       [](const Json& hou, const Json& kc) {
         // A ping needs both a source and a target, so one missing address removes it from both
         // ends. The isis check uses no address and stays.
         EXPECT_FALSE(hou["verify"].contains("ping"));
         EXPECT_FALSE(kc["verify"].contains("ping"));
         EXPECT_EQ(kc["far_address_ip"], "");
         EXPECT_EQ(hou["verify"]["isis"], "show isis adjacency");
       }},
      {"no address at kc",
       [](controlplane::Wave& w) { w.remote.address = ""; },
       [](const Json& hou, const Json& kc) {
         EXPECT_FALSE(hou["verify"].contains("ping"));
         EXPECT_FALSE(kc["verify"].contains("ping"));
       }},
      // A seeded wave's texts are stored as received: only addresses reach
      // the ping line.
      {"no address but a command at kc",
       [](controlplane::Wave& w) { w.remote.address = "10.254.0.1 | save /var/tmp/x/31"; },
       [](const Json& hou, const Json&) { EXPECT_FALSE(hou["verify"].contains("ping")); }},
      {"no loopback at kc",
       [](controlplane::Wave& w) { w.remote.backbone_ip = ""; },
       [](const Json& hou, const Json& kc) {
         // The ibgp check depends on the far loopback: hou loses it as kc has none, while kc keeps
         // it because hou's is still set.
         EXPECT_FALSE(hou["verify"].contains("ibgp"));
         EXPECT_EQ(kc["verify"]["ibgp"], "show bgp summary group CV-BACKBONE");
         // Of the 33 commands, 22 depend on the far loopback and go with it; the other 11 remain.
         EXPECT_EQ(hou["router_commands"].size(), 11u);
       }},
  };
  // Each row starts from a new wave, so changes don't add up from one row to the next, and the
  // trace names the row that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = plan_wave();
    c.change(w);
    const auto p = plan(w);
    c.check(p["ends"]["hou"], p["ends"]["kc"]);
  }
}

// Only a seeded wave can have both ends in one POP: the remote end is the
// table's entry, and the end it faces is the local one.
TEST_F(WavePlan, TwoEndsInOnePopFaceTheLocalEnd) {
  auto w = plan_wave();
  // The two spellings differ only in case and still fold into one key, "hou", so the ends collide
  // in the table.
  w.local.pop = "HOU";
  w.remote.pop = "hou";
  const auto p = plan(w);
  ASSERT_EQ(keys(p["ends"]), (std::vector<std::string>{"hou"}));
  const auto& end = p["ends"]["hou"];
  // The router host is the remote end's, so its entry is the one that stays. The far fields below
  // come from the local end, and far_pop reads "hou" although the wave says "HOU".
  EXPECT_EQ(end["router_host"], "mx-kc.example");
  EXPECT_EQ(end["far_pop"], "hou");
  EXPECT_EQ(end["far_address_ip"], "10.254.0.0");
  EXPECT_EQ(end["far_backbone_ip"], "10.255.0.1");
  EXPECT_EQ(end["verify"]["ping"], "ping 10.254.0.0 source 10.254.0.1 count 3 rapid");
}

TEST(IpOfPtp, TheTextBeforeTheFirstSlash) {
  // A slash at the very start doesn't count as a cut: "/31" comes back whole, not empty. With two
  // slashes the first one decides, and a text without any is returned as it is.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{{"10.0.0.1/31", "10.0.0.1"},
                                                                          {"10.0.0.1", "10.0.0.1"},
                                                                          {"/31", "/31"},
                                                                          {"", ""},
                                                                          {"10.0.0.1/31/x", "10.0.0.1"}}) {
    EXPECT_EQ(ip_of_ptp(in), want) << in;
  }
}

// Walks the text one character at a time: the lead byte gives the length, then each following byte
// must have the form 10xxxxxx. A cut in the middle of a character fails on one of the two.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length. For 0xE2, c >> 5 is 7 and not 6, but c >> 4
    // is 0xE, so 3 bytes. A continuation byte such as 0x82 fits no pattern and gives 0, which is
    // refused.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked before the loop below reads s[i + k], so a character cut short at the
    // end of the text is reported and never read past.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(DeployText, CutOnACharacterBoundaryWithTheMark) {
  EXPECT_EQ(cut_deploy_text(std::string(3000, 'm'), 2048), std::string(2048, 'm') + kPlanCutMark);
  // A text of exactly the limit is left alone. One byte more is cut, and with the mark it becomes
  // longer than it was: 2063 bytes from 2049.
  EXPECT_EQ(cut_deploy_text(std::string(2048, 'm'), 2048), std::string(2048, 'm'));
  EXPECT_EQ(cut_deploy_text(std::string(2049, 'm'), 2048), std::string(2048, 'm') + kPlanCutMark);
  EXPECT_EQ(cut_deploy_text(std::string(20000, 'o'), 16384), std::string(16384, 'o') + kPlanCutMark);

  // A character of 2, 3 or 4 bytes across the limit, at each offset.
  for (const std::string ch : {"\u00e9", "\u20ac", "\U0001F600"}) {
    // The first wide character starts at 2048 - lead. With 3 bytes and lead 1 it covers 2047 to
    // 2049 and has to go, so 2047 bytes are kept; with lead 3 it ends right at the limit and
    // stays.
    for (std::size_t lead = 0; lead < ch.size() + 1; ++lead) {
      SCOPED_TRACE(ch.size() * 10 + lead);
      std::string text(2048 - lead, 'a');
      // Even 400 characters of 2 bytes add 800 bytes, so the text is over the limit for each lead
      // and the cut does happen.
      for (int i = 0; i < 400; ++i) text += ch;
      const auto cut = cut_deploy_text(text, 2048);
      EXPECT_TRUE(valid_utf8(cut));
      // Without the mark at the end, the subtraction below would give a meaningless length, so the
      // test stops here.
      ASSERT_TRUE(cut.ends_with(kPlanCutMark));
      const auto kept = cut.size() - std::string(kPlanCutMark).size();
      EXPECT_LE(kept, 2048u);
      // Together with the line above this pins the cut: it is within the limit, and one more whole
      // character would pass it. Dropping more than needed fails here.
      EXPECT_GT(kept + ch.size(), 2048u);
      EXPECT_EQ(cut.substr(0, kept), text.substr(0, kept));
      // Still encodable, as the answers and the state file must.
      EXPECT_NO_THROW((void)Json(cut).dump());
    }
  }
}

TEST(DeployLog, StampedCutAndTheNewestFifty) {
  WaveStore store;
  // The insert gets the zero time, so finding t0 in updated_at below shows that the append moved
  // it. The callback returns an empty list and the insert goes through.
  ASSERT_TRUE(store.insert(plan_wave(), [](auto&, const auto&) { return std::vector<std::string>{}; },
                           base::zero_time()));
  const base::Time t0 = base::now();
  // Both texts are over their own limits, 2048 for the message and 16384 for the output, so a
  // mix-up of the two limits would show.
  ASSERT_TRUE(append_deploy_event(store, "hou-kc",
                                  {.actor = "field-laptop", .stage = "plan_fetched", .ok = true,
                                   .message = std::string(3000, 'x'), .output = std::string(17000, 'y')},
                                  t0));
  auto r = store.get("hou-kc");
  ASSERT_EQ(r->deploy_log.size(), 1u);
  EXPECT_EQ(r->deploy_log[0].time, t0);
  EXPECT_EQ(r->updated_at, t0);
  EXPECT_EQ(r->deploy_log[0].message, std::string(2048, 'x') + kPlanCutMark);
  EXPECT_EQ(r->deploy_log[0].output, std::string(16384, 'y') + kPlanCutMark);

  // With the first event this makes 51 appends. The log keeps 50, so the oldest, plan_fetched,
  // drops out and "1" moves to the front. The seconds added give each event its own time.
  for (int i = 1; i <= 50; ++i)
    ASSERT_TRUE(append_deploy_event(store, "hou-kc", {.stage = "router_applied", .message = std::to_string(i)},
                                    t0 + std::chrono::seconds(i)));
  r = store.get("hou-kc");
  ASSERT_EQ(r->deploy_log.size(), 50u);
  EXPECT_EQ(r->deploy_log.front().message, "1");
  EXPECT_EQ(r->deploy_log.back().message, "50");
  EXPECT_EQ(r->updated_at, t0 + std::chrono::seconds(50));
  // An unknown wave code is reported with false, and no record is made for it.
  EXPECT_FALSE(append_deploy_event(store, "nope", {.stage = "failed"}, t0));
}

}  // namespace
}  // namespace cvbgp::api
