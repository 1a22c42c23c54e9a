// Wave previews, turn-ups and the health check through the running daemon,
// against fake routers on their own addresses: what is generated and sent,
// the rollback window, the archive before the change, auto-confirmation, the
// refusals before any connection and the router's own failures.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kRouterWriteRefused =
    "router changes need a signed-in administrator or an admin key listed in admin.router_write_keys";

// Joins one daemon to two fake devices: hou is the local end's router and sw its aggregation
// switch. The remote end's router is never registered by SetUp, which gives the tests an end that
// can be previewed but not pushed to.
class WaveTurnup : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so loop_ must stay declared before hou
  // and sw, whose addresses come from it.
  WaveTurnup()
      : loop_(LoopbackNet::kCmdWaveTurnup),
        hou({.listen_v6 = false, .address = loop_.address(1)}),
        sw({.listen_v6 = false, .address = loop_.address(2)}) {}

  // The daemon must run first, because registering a device goes through its API. No key name is
  // passed to start(), so the admin key is refused for writes and the turn-ups run as an operator
  // session by default.
  void SetUp() override {
    daemon.start();
    hou_id = registered(hou, "mx-hou", loop_.address(1));
    sw_id = registered(sw, "sw-hou", loop_.address(2));
    hou.load_configuration({"set system host-name mx-hou", "set interfaces lo0 unit 0 family inet address 10.255.0.1/32"});
    sw.load_configuration({"set system host-name sw-hou"});
  }

  // Creates the device record, has the daemon generate a key pair and installs the public half on
  // the fake, so the daemon can log in as cv-bgp. The onboarding step is not run, which is why the
  // previews report onboarded as false.
  std::string registered(FakeRouter& fake, const std::string& name, const std::string& host) {
    std::string id = daemon.create_router({{"name", name}, {"host", host}, {"port", fake.port()}})["id"];
    auto key = daemon.call("POST", "/api/routers/" + id + "/keygen");
    EXPECT_EQ(key.status, 200) << key.body.dump();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {key.body["public_key"].get<std::string>()}});
    return id;
  }

  // The router and switch fields hold the devices' addresses, because a turn-up finds its device
  // by matching them to a registered host. The status is turning_up because the check route does
  // not probe a planned wave. Only the local end names a switch, and all addresses are given, so
  // no expected line depends on the pools.
  Json wave_body(const std::string& code) const {
    return {{"code", code},
            {"name", "Houston - Kansas City"},
            {"status", "turning_up"},
            {"isisMetric", 20},
            {"mplsMode", "ldp"},
            {"local",
             {{"pop", "hou"},
              {"router", loop_.address(1)},
              {"interface", "et-0/0/0"},
              {"address", "10.254.0.0/31"},
              {"backboneIp", "10.255.0.1"},
              {"switch", loop_.address(2)},
              {"switchPort", "ge-0/0/1"},
              {"routerPort", "ge-0/0/2"},
              {"vlanId", 301}}},
            {"remote",
             {{"pop", "kc"},
              {"router", "kc-mx.example"},
              {"interface", "et-0/0/1"},
              {"address", "10.254.0.1/31"},
              {"backboneIp", "10.255.0.2"}}}};
  }
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  void create_wave(const Json& body) {
    auto a = daemon.call("POST", "/api/waves", body);
    ASSERT_EQ(a.status, 201) << a.body.dump();
  }

  // Both routes take the same body; switch_end picks the switch of the chosen end in place of its
  // router.
  RouterDaemon::Answer turnup(const std::string& code, const Json& body, bool switch_end = false,
                              RouterDaemon::As as = RouterDaemon::As::operator_session) {
    return daemon.call("POST", "/api/waves/" + code + (switch_end ? "/switch-turnup" : "/turnup"), body, as);
  }

  // The text must match what the daemon sends byte for byte, including the final newline, because
  // sent() compares whole entries.
  static std::string confirmed_text(int minutes) {
    return "configure\ncommit confirmed " + std::to_string(minutes) + "\nexit\n";
  }
  // Compares complete entries, not substrings, so a "commit confirmed 10" is not taken for a plain
  // commit. It sees what was logged since the last clear_log().
  static bool sent(const FakeRouter& fake, const std::string& text) {
    auto all = fake.commands();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // The plain commit is what ends the rollback window and keeps the change. Finding it means the
  // push was confirmed; its absence means the commit is still provisional or failed.
  static bool plain_commit_sent(const FakeRouter& fake) { return sent(fake, "configure\ncommit\nexit"); }

  CaseLoopback loop_;
  RouterDaemon daemon;
  FakeRouter hou;
  FakeRouter sw;
  std::string hou_id;
  std::string sw_id;
};

TEST_F(WaveTurnup, PreviewsShowTheGeneratorsLinesPerEnd) {
  create_wave(wave_body("hou-kc"));
  auto junos = daemon.call("GET", "/api/waves/hou-kc/junos");
  ASSERT_EQ(junos.status, 200) << junos.body.dump();
  EXPECT_EQ(junos.body["code"], "hou-kc");
  const auto& hou_end = junos.body["ends"]["hou"];
  EXPECT_EQ(hou_end["router"], loop_.address(1));
  EXPECT_EQ(hou_end["router_id"], hou_id);
  EXPECT_EQ(hou_end["onboarded"], false);
  // The count and the fixed positions pin the order of the generated lines: a line added or moved
  // in the generator breaks these checks. Index 10 is where the MPLS mode first shows, with LDP
  // here and segment routing in the second wave below.
  ASSERT_EQ(hou_end["commands"].size(), 33u) << hou_end.dump();
  EXPECT_EQ(hou_end["commands"][0], "set interfaces et-0/0/0 description \"Houston - Kansas City\"");
  EXPECT_EQ(hou_end["commands"][10], "set protocols ldp interface et-0/0/0.0");
  EXPECT_EQ(hou_end["commands"][32],
            "set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description \"CV-BACKBONE hou-kc (kc)\"");
  const auto& kc_end = junos.body["ends"]["kc"];
  EXPECT_EQ(kc_end["router"], "kc-mx.example");
  // kc-mx.example matches no registered device, so the end has no router_id. Its commands are
  // generated all the same, since a preview needs only the wave.
  EXPECT_FALSE(kc_end.contains("router_id"));
  EXPECT_EQ(kc_end["commands"][10], "set protocols ldp interface et-0/0/1.0");

  auto switches = daemon.call("GET", "/api/waves/hou-kc/switch-junos");
  ASSERT_EQ(switches.status, 200) << switches.body.dump();
  EXPECT_FALSE(switches.body.contains("note"));
  // Only the hou end names a switch. The kc end is left out, not listed as empty, and the note
  // appears only when no end has a switch.
  ASSERT_EQ(switches.body["ends"].size(), 1u);
  const auto& sw_end = switches.body["ends"]["hou"];
  EXPECT_EQ(sw_end["switch"], loop_.address(2));
  EXPECT_EQ(sw_end["vlan"], 301);
  EXPECT_EQ(sw_end["switch_id"], sw_id);
  EXPECT_EQ(sw_end["commands"][0], "set vlans cv-wave-hou-kc description \"Houston - Kansas City\"");
  EXPECT_EQ(sw_end["commands"].size(), 10u);

  // Segment routing, and one end the generator refuses.
  auto other = wave_body("sr-wave");
  other["mplsMode"] = "sr";
  // All four switch fields go together, leaving a wave with no hand-off at either end for the
  // switch preview below.
  other["local"].erase("switch");
  other["local"].erase("switchPort");
  other["local"].erase("routerPort");
  other["local"].erase("vlanId");
  // An empty interface makes the generator refuse the kc end. The error is reported under that
  // end, while the answer stays 200 and hou keeps its commands.
  other["remote"]["interface"] = "";
  create_wave(other);
  auto sr = daemon.call("GET", "/api/waves/sr-wave/junos");
  ASSERT_EQ(sr.status, 200) << sr.body.dump();
  EXPECT_EQ(sr.body["ends"]["hou"]["commands"][10],
            "set protocols isis source-packet-routing srgb start-label 16000 index-range 8000");
  EXPECT_EQ(sr.body["ends"]["kc"]["error"], "wave sr-wave: no interface configured for this end");
  auto none = daemon.call("GET", "/api/waves/sr-wave/switch-junos");
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body["ends"], Json::object());
  EXPECT_EQ(none.body["note"], "no end of this wave has an aggregation switch configured");

  // The code in the path is not lower-cased here, so capitals find nothing.
  EXPECT_EQ(daemon.call("GET", "/api/waves/HOU-KC/junos").body, Json({{"error", "wave not found"}}));
  // The total covers the whole test: no preview opened a connection to either device.
  EXPECT_EQ(hou.connections() + sw.connections(), 0);
}

TEST_F(WaveTurnup, PushesWithTheWindowArchivesFirstAndConfirms) {
  create_wave(wave_body("hou-kc"));
  // The end is matched without regard to case, while the log line checked below keeps "HOU" as the
  // caller wrote it. With no minutes and no auto_confirm given, the window is 10 and the push
  // confirms itself.
  auto a = turnup("hou-kc", {{"pop", "HOU"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["status"], "pushed");
  EXPECT_EQ(a.body["router_id"], hou_id);
  EXPECT_EQ(a.body["confirm_minutes"], 10);
  EXPECT_EQ(a.body["commands"].size(), 33u);
  EXPECT_EQ(a.body["auto_confirmed"], true) << a.body.dump();
  EXPECT_THAT(a.body["note"].get<std::string>(), ::testing::StartsWith("turn-up committed and auto-confirmed"));
  EXPECT_TRUE(a.body.contains("detail"));
  // A confirmed push takes two commits: one with the 10 minute window, then a plain one that makes
  // it permanent. After both, no rollback may be pending on the router.
  EXPECT_TRUE(sent(hou, confirmed_text(10)));
  EXPECT_TRUE(plain_commit_sent(hou));
  EXPECT_FALSE(hou.confirm_pending());
  EXPECT_THAT(hou.committed(), ::testing::Contains("set interfaces et-0/0/0 mtu 9192"));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Wave turn-up pushed (commit confirmed)"));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("\"pop\":\"HOU\""));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Wave turn-up auto-confirm result"));

  // The configuration from before the change is archived.
  auto versions = daemon.call("GET", "/api/routers/" + hou_id + "/config-versions");
  // Two commits reached the router, yet there is one archived version, because the archive is
  // taken once per turn-up and not per commit.
  ASSERT_EQ(versions.body.size(), 1u) << versions.body.dump();
  EXPECT_EQ(versions.body[0]["source"], "wave-turnup");
  EXPECT_EQ(versions.body[0]["comment"], "pre wave hou-kc turn-up");

  // Windows: below 1 is 10, larger ones pass, beyond 65535 nothing is sent.
  for (auto [minutes, want] : std::vector<std::pair<int, int>>{{0, 10}, {-3, 10}, {90, 90}}) {
    // The log is cleared for each case. Otherwise the 10 minute commit sent for 0 would also
    // satisfy the check for -3.
    hou.clear_log();
    auto w = turnup("hou-kc", {{"pop", "hou"}, {"minutes", minutes}, {"auto_confirm", false}});
    ASSERT_EQ(w.status, 200) << w.body.dump();
    EXPECT_EQ(w.body["confirm_minutes"], want);
    EXPECT_TRUE(sent(hou, confirmed_text(want))) << minutes;
    EXPECT_EQ(w.body["auto_confirmed"], false);
    // The detail field comes with auto-confirmation only; with it switched off the note tells the
    // operator to confirm by hand.
    EXPECT_FALSE(w.body.contains("detail"));
    EXPECT_EQ(w.body["note"],
              "commit is provisional — confirm on the router page once the wave verifies, or it rolls back "
              "automatically");
    EXPECT_FALSE(plain_commit_sent(hou));
  }
  hou.clear_log();
  auto huge = turnup("hou-kc", {{"pop", "hou"}, {"minutes", 70000}});
  // Too large a window is refused, not cut down to the limit, and the router is not contacted.
  EXPECT_EQ(huge.status, 400) << huge.body.dump();
  EXPECT_EQ(hou.connections(), 0);

  // A failed configuration read keeps no version and still commits.
  const auto archived = daemon.call("GET", "/api/routers/" + hou_id + "/config-versions").body.size();
  // Makes only the configuration read fail; commits still work. The number of versions was taken
  // just before, so the later comparison shows that this push added none.
  hou.set_output("show configuration | display set", {.out = "", .err = "error: busy", .exit_status = 1});
  hou.clear_log();
  // A null auto_confirm counts as not given, so the push confirms itself.
  auto unread = turnup("hou-kc", {{"pop", "hou"}, {"auto_confirm", nullptr}});
  ASSERT_EQ(unread.status, 200) << unread.body.dump();
  EXPECT_EQ(unread.body["auto_confirmed"], true);
  EXPECT_TRUE(sent(hou, confirmed_text(10)));
  EXPECT_EQ(daemon.call("GET", "/api/routers/" + hou_id + "/config-versions").body.size(), archived);
  // Nothing of the registry changed.
  auto wave = daemon.call("GET", "/api/waves").body[0];
  // The turn-up leaves the status as it was: even after confirmed pushes the wave is still
  // turning_up until someone sets it through the status route.
  EXPECT_EQ(wave["wave"]["status"], "turning_up");
  EXPECT_EQ(wave["deploy_log"], nullptr);
}

TEST_F(WaveTurnup, TheSwitchTurnUpPushesTheHandOffVlan) {
  create_wave(wave_body("hou-kc"));
  auto a = turnup("hou-kc", {{"pop", "Hou"}, {"auto_confirm", false}}, true);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // The answer names its device as switch_id in place of router_id, so a client can tell which
  // kind of device was changed.
  EXPECT_EQ(a.body["switch_id"], sw_id);
  EXPECT_FALSE(a.body.contains("router_id"));
  EXPECT_EQ(a.body["commands"][1], "set vlans cv-wave-hou-kc vlan-id 301");
  EXPECT_EQ(a.body["note"],
            "commit is provisional — confirm on the device page once the wave verifies, or the switch rolls back "
            "automatically");
  EXPECT_TRUE(sent(sw, confirmed_text(10)));
  // The switch push works on its own and does not touch the router of the same end.
  EXPECT_EQ(hou.connections(), 0);
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Wave switch config pushed (commit confirmed)"));
  auto versions = daemon.call("GET", "/api/routers/" + sw_id + "/config-versions");
  ASSERT_EQ(versions.body.size(), 1u);
  EXPECT_EQ(versions.body[0]["source"], "wave-switch-turnup");
  EXPECT_EQ(versions.body[0]["comment"], "pre wave hou-kc switch turn-up");

  // The first push was left provisional, so the plain commit found below in the uncleared log
  // belongs to this one.
  auto kept = turnup("hou-kc", {{"pop", "hou"}, {"minutes", 15}}, true);
  ASSERT_EQ(kept.status, 200) << kept.body.dump();
  EXPECT_EQ(kept.body["auto_confirmed"], true);
  EXPECT_EQ(kept.body["note"], "switch config committed and auto-confirmed (device stayed reachable)");
  EXPECT_TRUE(plain_commit_sent(sw));
}

TEST_F(WaveTurnup, RefusalsComeBeforeAnyConnection) {
  create_wave(wave_body("hou-kc"));
  auto no_router = wave_body("no-router");
  // With an empty router field there is no host to look up. The switch fields are removed so that
  // the wave describes no other device on this end.
  no_router["local"]["router"] = "";
  no_router["local"].erase("switch");
  no_router["local"].erase("switchPort");
  no_router["local"].erase("routerPort");
  no_router["local"].erase("vlanId");
  create_wave(no_router);
  auto no_iface = wave_body("no-iface");
  // The router is registered and has a key here, so the refusal can come only from the generator.
  no_iface["local"]["interface"] = "";
  create_wave(no_iface);
  // A registered switch without a key.
  auto bare_switch = wave_body("bare-switch");
  bare_switch["local"]["switch"] = "sw-bare.example";
  create_wave(bare_switch);
  daemon.create_router({{"name", "sw-bare"}, {"host", "sw-bare.example"}});
  auto keyless = wave_body("keyless");
  // This router is registered below without a keygen call, which separates "no key" from "not
  // registered".
  keyless["local"]["router"] = "mx-bare.example";
  create_wave(keyless);
  daemon.create_router({{"name", "mx-bare"}, {"host", "mx-bare.example"}});

  struct Case {
    std::string code;
    bool switch_end;
    Json body;
    int status;
    // Matched as a substring, so the case with "ten" for minutes needs to name only the offending
    // field and not the full decoder message.
    std::string error;
  };
  // kc is a real end of hou-kc and ams is not, hence the two different errors. The no-router
  // message has two spaces in a row because the empty host is placed between them.
  const std::vector<Case> cases = {
      {"nope", false, {{"pop", "hou"}}, 404, "wave not found"},
      {"hou-kc", false, Json::object(), 400,
       "Key: 'pop' Error:Field validation for 'pop' failed on the 'required' tag"},
      {"hou-kc", false, {{"pop", "ams"}}, 400, "pop is not an end of this wave"},
      {"hou-kc", false, {{"pop", "hou"}, {"minutes", "ten"}}, 400, "field \"minutes\""},
      {"hou-kc", false, {{"pop", "kc"}}, 400, "no registered router with host kc-mx.example — onboard it first"},
      {"no-router", false, {{"pop", "hou"}}, 400, "no registered router with host  — onboard it first"},
      {"keyless", false, {{"pop", "hou"}}, 400, "router has no SSH key — generate + onboard first"},
      {"no-iface", false, {{"pop", "hou"}}, 400, "wave no-iface: no interface configured for this end"},
      {"hou-kc", true, {{"pop", "kc"}}, 400, "this end has no aggregation switch configured"},
      {"bare-switch", true, {{"pop", "hou"}}, 400, "switch has no SSH key — generate + onboard first"},
  };
  for (const auto& c : cases) {
    auto a = turnup(c.code, c.body, c.switch_end);
    EXPECT_EQ(a.status, c.status) << c.code << " " << c.body.dump() << " " << a.body.dump();
    EXPECT_THAT(a.body.value("error", ""), ::testing::HasSubstr(c.error)) << c.code << " " << c.body.dump();
  }
  // Here the switch host matches no device at all, unlike bare-switch, whose device exists but has
  // no key. The message therefore asks for registration first.
  auto unregistered = wave_body("unregistered-switch");
  unregistered["local"]["switch"] = "sw-x.example";
  create_wave(unregistered);
  auto a = turnup("unregistered-switch", {{"pop", "hou"}}, true);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"],
            "no registered device with host sw-x.example — register the switch (role \"switch\") and onboard it "
            "first");

  // An admin key that admin.router_write_keys does not list.
  for (bool switch_end : {false, true}) {
    // This body would pass for an operator session, so the 403 depends on the caller alone. Both
    // routes are guarded.
    auto refused = turnup("hou-kc", {{"pop", "hou"}}, switch_end, RouterDaemon::As::admin_key);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["error"], kRouterWriteRefused);
  }
  // The log is never cleared in this test, so the zero covers every refusal above.
  EXPECT_EQ(hou.connections() + sw.connections(), 0);
}

TEST_F(WaveTurnup, TheRoutersOwnFailuresAnswer502) {
  create_wave(wave_body("hou-kc"));
  // The router accepts the login but rejects the commit. Its own message must reach the caller in
  // "output", and no confirming commit may follow a failed one.
  hou.reject_commits("error: wave interface busy");
  auto rejected = turnup("hou-kc", {{"pop", "hou"}});
  EXPECT_EQ(rejected.status, 502) << rejected.body.dump();
  EXPECT_THAT(rejected.body["output"].get<std::string>(), ::testing::HasSubstr("wave interface busy"));
  EXPECT_FALSE(plain_commit_sent(hou));
  // Commits work again, so the next failure can be due only to the changed host key.
  hou.accept_commits();

  // Pinned at the first contact above; a new key is refused before any login.
  const std::string first = daemon.call("GET", "/api/routers/" + hou_id).body["host_key_fp"];
  // An empty fingerprint would make the HasSubstr check below pass on any text.
  ASSERT_FALSE(first.empty());
  hou.rotate_host_key();
  // Resets the counters, so that the zero login attempts refer to the connection made after the
  // key change.
  hou.clear_log();
  auto rotated = turnup("hou-kc", {{"pop", "hou"}});
  EXPECT_EQ(rotated.status, 502);
  // The error names both the pinned and the presented fingerprint, which lets an operator compare
  // them.
  EXPECT_THAT(rotated.body.value("error", ""), ::testing::HasSubstr(first));
  EXPECT_THAT(rotated.body.value("error", ""), ::testing::HasSubstr(hou.host_key_fingerprint()));
  EXPECT_EQ(hou.auth_attempts(), 0);

  // Nothing listens on the switch's address any more.
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + sw_id, {{"port", 1}}).status, 200);
  // The device record now points at port 1, so the connection itself fails. That answers 502 like
  // the other device failures, not 400 like a refused request.
  auto unreachable = turnup("hou-kc", {{"pop", "hou"}}, true);
  EXPECT_EQ(unreachable.status, 502) << unreachable.body.dump();
  EXPECT_THAT(unreachable.body.value("error", ""), ::testing::HasSubstr("SSH connect to"));
}

TEST_F(WaveTurnup, TheCheckRouteProbesAndAnswersTheStoredHealth) {
  create_wave(wave_body("hou-kc"));
  hou.set_output("show interfaces et-0/0/0 terse", {.out = "et-0/0/0 up up\net-0/0/0.0 up up inet 10.254.0.0/31\n"});
  hou.set_output("show isis adjacency", {.out = "et-0/0/0.0 kc 2 Up 21\n"});
  hou.set_output("show bgp summary", {.out = "Peer AS InPkt OutPkt OutQ Flaps Last Up/Dwn State\n"
                                             "10.255.0.2 65550 9 9 0 0 1:00 Establ\n"});
  auto a = daemon.call("POST", "/api/waves/hou-kc/check");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["code"], "hou-kc");
  EXPECT_EQ(a.body["health"]["state"], "up");
  // The probe ran through the local router; the kc router is not registered.
  EXPECT_EQ(a.body["health"]["checked_via"], loop_.address(1));
  // The check saves its result, so the wave list answers the same health afterwards.
  EXPECT_EQ(daemon.call("GET", "/api/waves").body[0]["health"], a.body["health"]);
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Wave health changed"));

  // A planned wave answers its stored health and probes nothing.
  ASSERT_EQ(daemon.call("POST", "/api/waves/hou-kc/status", {{"status", "planned"}}).status, 200);
  hou.clear_log();
  auto planned = daemon.call("POST", "/api/waves/hou-kc/check");
  ASSERT_EQ(planned.status, 200);
  // The whole health object is equal, including the time of the check, so the stored result was
  // not renewed.
  EXPECT_EQ(planned.body["health"], a.body["health"]);
  EXPECT_EQ(hou.connections(), 0);
  EXPECT_EQ(daemon.call("POST", "/api/waves/nope/check").status, 404);
}

}  // namespace
}  // namespace cvbgp::test
