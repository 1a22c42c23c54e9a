// The wave health check against fake routers: which end is probed, what is
// stored and announced, and how a stalled or silent router ends the probe.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/waves/wave_health_check.hpp"
#include "api/waves/wave_monitor.hpp"
#include "junos/keys.hpp"
#include "support/eventually.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// Drives WaveHealthChecker against two fake routers, hou at the local end and kc at the remote,
// and looks at the health it returns, the health left in the store and the events it broadcasts. A
// test puts router records in the inventory and adds a wave whose ends name the routers'
// addresses; the checker finds the record by that address, logs in and runs three show commands.
// Both fakes answer as healthy from SetUp on, so a test changes just the output it wants broken.
// The connection counts on the fakes tell which end was probed.
constexpr const char* kTerseUp = "Interface Admin Link Proto Local Remote\net-0/0/0 up up\net-0/0/0.0 up up inet 10.254.0.0/31\n";
constexpr const char* kAdjacencyUp = "Interface System L State Hold (secs) SNPA\net-0/0/0.0 far 2 Up 23\n";

std::string summary_with(const std::string& peer, const std::string& state) {
  return "Peer AS InPkt OutPkt OutQ Flaps Last Up/Dwn State\n" + peer + " 64500 10 10 0 0 1w2d " + state + "\n";
}

class WaveHealthCheck : public ::testing::Test {
 protected:
  // Both fakes take their address from loop_, so loop_ has to stay declared before them.
  WaveHealthCheck()
      : loop_(test::LoopbackNet::kApiWaveHealth),
        hou({.listen_v6 = false, .address = loop_.address(1)}),
        kc({.listen_v6 = false, .address = loop_.address(2)}) {}

  void SetUp() override {
    // Short limits keep the stalled and silent cases quick: half a second for a command, three
    // seconds for an end.
    checker.set_timing({.command_timeout = std::chrono::milliseconds(500), .end_timeout = std::chrono::seconds(3)});
    for (auto* fake : {&hou, &kc}) {
      fake->set_output("show interfaces et-0/0/0 terse", {.out = kTerseUp});
      fake->set_output("show isis adjacency", {.out = kAdjacencyUp});
    }
    // The summaries are crossed: hou lists kc's backbone address as its peer, and kc lists hou's.
    // With its own address in the row a router would show no session to the far end.
    hou.set_output("show bgp summary", {.out = summary_with("10.255.0.2", "Establ")});
    kc.set_output("show bgp summary", {.out = summary_with("10.255.0.1", "Establ")});
  }

  // A router record that logs in to `fake`, pinned to its host key.
  store::Router record_for(test::FakeRouter& fake, const std::string& id) {
    // The private half stays in a file under the scratch directory and the record carries its
    // path, while the public half becomes the fake's authorized key. A record made for one fake
    // therefore can't log in to the other.
    auto pair = junos::generate_router_key(dir.path().string() + "/keys", id, id);
    EXPECT_TRUE(pair) << pair.error().message();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {pair->public_key}});
    store::Router r;
    r.id = id;
    r.name = id;
    r.host = loop_host(fake);
    r.port = fake.port();
    r.key_path = pair->private_key_path;
    r.public_key = pair->public_key;
    r.host_key_fp = fake.host_key_fingerprint();
    r.is_onboarded = true;
    return r;
  }
  // Tells the fakes apart by object address, which works because callers pass the fixture's own
  // members by reference.
  std::string loop_host(const test::FakeRouter& fake) const {
    return &fake == &hou ? loop_.address(1) : loop_.address(2);
  }

  // The router field has to equal the host of a record from record_for, or the checker finds no
  // device for that end. The status defaults to live because planned and decommissioned waves are
  // not probed.
  controlplane::Wave wave(std::string code, std::string status = "live") {
    controlplane::Wave w;
    w.code = std::move(code);
    w.status = std::move(status);
    w.local = {.pop = "HOU", .router = loop_.address(1), .interface = "et-0/0/0", .backbone_ip = "10.255.0.1"};
    w.remote = {.pop = "KC", .router = loop_.address(2), .interface = "et-0/0/0", .backbone_ip = "10.255.0.2"};
    return w;
  }
  WaveRecord add(controlplane::Wave w) {
    // This allocator changes nothing and returns no notes, so the wave is stored with exactly the
    // addresses the test gave it.
    auto stored = waves.insert(std::move(w), [](auto&, const auto&) { return std::vector<std::string>{}; },
                               base::now());
    EXPECT_TRUE(stored);
    return stored->record;
  }
  // Returns a copy taken under the mutex that the broadcast callback also holds while it appends,
  // so a test can read it while checks are still running.
  std::vector<std::pair<std::string, base::Json>> sent() {
    std::lock_guard lock(events_mu);
    return events;
  }

  test::CaseLoopback loop_;
  test::ScratchDir dir;
  test::FakeRouter hou;
  test::FakeRouter kc;
  routers::RouterStore inventory;
  std::atomic<int> saves = 0;
  routers::RouterAccess access{
      {.store = inventory, .key_dir = dir.path().string() + "/keys", .save = [this] { ++saves; }}};
  WaveStore waves;
  std::mutex events_mu;
  std::vector<std::pair<std::string, base::Json>> events;
  // The checker comes last because its initialiser uses waves and access and its callback writes
  // to events. Members are destroyed in reverse order, so it goes away before the things it uses.
  WaveHealthChecker checker{{.store = waves,
                             .access = access,
                             .broadcast =
                                 [this](std::string type, base::Json data) {
                                   std::lock_guard lock(events_mu);
                                   events.emplace_back(std::move(type), std::move(data));
                                 },
                             .clock = base::Clock::real()}};
};

TEST_F(WaveHealthCheck, ProbesTheLocalEndOverOneConnectionAndStoresTheResult) {
  inventory.set(record_for(hou, "rtr-hou"));
  inventory.set(record_for(kc, "rtr-kc"));
  auto r = add(wave("hou-kc"));

  auto health = checker.check_wave(r);
  EXPECT_EQ(health.state, "up");
  EXPECT_TRUE(health.iface_up && health.isis_up && health.ibgp_up);
  EXPECT_EQ(health.checked_via, loop_.address(1));
  // The caller's return value and the stored health have to be the same record, times included.
  EXPECT_EQ(waves.get("hou-kc")->health, health);
  EXPECT_EQ(hou.connections(), 1);
  EXPECT_EQ(hou.commands(),
            (std::vector<std::string>{"show interfaces et-0/0/0 terse", "show isis adjacency", "show bgp summary"}));
  // A result from the local end is enough; the remote is a fallback and is left alone.
  EXPECT_EQ(kc.connections(), 0);
  // Pinned routers learn nothing: the state file is never written.
  EXPECT_EQ(saves, 0);

  // unknown -> up is a change; the same state again is not.
  const auto first_change = health.last_change;
  // On a change both times hold the same instant. A later check that finds the same state keeps
  // last_change where it was, and sends no second event.
  EXPECT_EQ(health.checked_at, first_change);
  auto again = checker.check_wave(*waves.get("hou-kc"));
  EXPECT_EQ(again.state, "up");
  EXPECT_EQ(again.last_change, first_change);
  const auto events_now = sent();
  ASSERT_EQ(events_now.size(), 1u);
  EXPECT_EQ(events_now[0].first, "wave.health");
  EXPECT_EQ(events_now[0].second, (base::Json{{"code", "hou-kc"}, {"state", "up"}}));
  EXPECT_EQ(saves, 0);
}

TEST_F(WaveHealthCheck, FallsBackToTheRemoteEnd) {
  // The local router is not in the inventory.
  inventory.set(record_for(kc, "rtr-kc"));
  // The BGP summary from SetUp still says Establ while the link is down and the adjacency is gone,
  // and that mix is what gets called zombie.
  kc.set_output("show interfaces et-0/0/0 terse", {.out = "et-0/0/0 up down\n"});
  kc.set_output("show isis adjacency", {.out = ""});
  auto health = checker.check_wave(add(wave("hou-kc")));
  EXPECT_EQ(health.state, "zombie");  // iBGP to HOU's loopback without IS-IS
  EXPECT_EQ(health.checked_via, loop_.address(2));
  EXPECT_EQ(hou.connections(), 0);

  // A local end that fails is replaced by the remote's result.
  inventory.set(record_for(hou, "rtr-hou"));
  // The local end connects but one command exits with status 1, which discards that end as a
  // whole. The remote's result then stands alone, and no trace of the local error is left in it.
  hou.set_output("show isis adjacency", {.out = "", .err = "error: permission denied", .exit_status = 1});
  kc.set_output("show isis adjacency", {.out = kAdjacencyUp});
  kc.set_output("show interfaces et-0/0/0 terse", {.out = kTerseUp});
  health = checker.check_wave(*waves.get("hou-kc"));
  EXPECT_EQ(health.state, "up");
  EXPECT_EQ(health.checked_via, loop_.address(2));
  EXPECT_EQ(health.error, "");
}

TEST_F(WaveHealthCheck, WithoutAUsableEndRouterNothingConnects) {
  auto hou_record = record_for(hou, "rtr-hou");
  // The record is still onboarded and pinned, but without a key path there is nothing to log in
  // with, so the end counts as unusable.
  hou_record.key_path.clear();
  inventory.set(hou_record);
  auto kc_record = record_for(kc, "rtr-kc");
  kc_record.key_path.clear();
  inventory.set(kc_record);
  auto health = checker.check_wave(add(wave("hou-kc")));
  EXPECT_EQ(health.state, "unknown");
  EXPECT_EQ(health.error, "no onboarded router at either end");
  // No end was tried, so none is named. A router that was tried and failed is named, as the
  // stalled case shows.
  EXPECT_EQ(health.checked_via, "");
  EXPECT_EQ(hou.connections() + kc.connections(), 0);
  // unknown -> unknown: no event.
  EXPECT_TRUE(sent().empty());
}

TEST_F(WaveHealthCheck, PlannedAndDecommissionedWavesAreLeftAlone) {
  inventory.set(record_for(hou, "rtr-hou"));
  for (const std::string status : {"planned", "decommissioned"}) {
    SCOPED_TRACE(status);
    auto r = add(wave("w-" + status, status));
    r.health.state = "down";  // what the caller's copy says is what comes back
    EXPECT_EQ(checker.check_wave(r).state, "down");
    EXPECT_EQ(waves.get(r.wave.code)->health.state, "unknown");
  }
  EXPECT_EQ(hou.connections(), 0);
}

TEST_F(WaveHealthCheck, ABadInterfaceIsRefusedBeforeAnySession) {
  inventory.set(record_for(hou, "rtr-hou"));
  auto w = wave("hou-kc");
  // The interface name becomes part of a show command, so text that would add a pipe to that
  // command must be stopped before a session is opened.
  w.local.interface = "et-0/0/0 | save /tmp/x";
  // With no remote router there is no fallback whose result could replace the error under test.
  w.remote.router.clear();
  auto health = checker.check_wave(add(w));
  EXPECT_EQ(health.state, "unknown");
  EXPECT_NE(health.error.find("invalid interface"), std::string::npos) << health.error;
  EXPECT_EQ(hou.connections(), 0);
}

TEST_F(WaveHealthCheck, AStalledRouterEndsUnknownAndThePassGoesOn) {
  inventory.set(record_for(hou, "rtr-hou"));
  inventory.set(record_for(kc, "rtr-kc"));
  // The store lists waves by code, so the a- and b- prefixes put the stalled wave ahead of the one
  // that must still be checked.
  auto stalled = wave("a-stalled");
  stalled.remote.router.clear();
  add(stalled);
  // The next wave is seen from the other router.
  auto next = wave("b-next");
  next.local.router.clear();
  add(next);
  hou.stall("show isis adjacency");
  // The link stays up from SetUp while the adjacency and the peer are missing. That gives
  // degraded, a state that neither an unchecked wave nor the stalled one would show.
  kc.set_output("show isis adjacency", {.out = ""});
  kc.set_output("show bgp summary", {.out = ""});

  const auto started = std::chrono::steady_clock::now();
  checker.check_all_waves(base::Context::background());
  // Eight seconds lets one end use up its whole three and still leaves time for the second wave; a
  // command that hung without a limit would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  const auto a = waves.get("a-stalled")->health;
  EXPECT_EQ(a.state, "unknown");
  EXPECT_EQ(a.checked_via, loop_.address(1));
  EXPECT_THAT(a.error, ::testing::HasSubstr("timed out")) << a.error;
  EXPECT_EQ(waves.get("b-next")->health.state, "degraded");
  EXPECT_EQ(waves.get("b-next")->health.checked_via, loop_.address(2));
}

TEST_F(WaveHealthCheck, ASilentRouterEndsUnknown) {
  inventory.set(record_for(hou, "rtr-hou"));
  auto w = wave("hou-kc");
  w.remote.router.clear();
  hou.set_silent(true);
  auto health = checker.check_wave(add(w));
  EXPECT_EQ(health.state, "unknown");
  EXPECT_EQ(health.checked_via, loop_.address(1));
  // Just the presence of an error is checked here, not its wording.
  EXPECT_FALSE(health.error.empty());
}

TEST_F(WaveHealthCheck, TheMonitorRunsOneIntervalAfterItsStartUntilItsContextEnds) {
  test::ManualClock clock;
  inventory.set(record_for(hou, "rtr-hou"));
  auto w = wave("hou-kc");
  w.remote.router.clear();
  add(w);
  // The monitor waits on the manual clock while the checker keeps the real one, so the interval is
  // stepped by hand but the router session runs in real time.
  WaveMonitor monitor(checker, clock);
  auto root = base::Context::background().with_cancel();
  monitor.start(root, std::chrono::seconds(1));
  // The clock may move only after the monitor has set its deadline. If it were advanced earlier,
  // the second would be counted from the later time and the pass would not come when expected.
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  EXPECT_EQ(monitor.passes(), 0);
  // 999 ms and then 1 ms add up to the interval exactly, so a pass at the start or a moment too
  // early would show.
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(monitor.passes(), 0);
  EXPECT_EQ(hou.connections(), 0);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(test::eventually([&] { return monitor.passes() == 1; }));
  EXPECT_EQ(waves.get("hou-kc")->health.state, "up");
  EXPECT_EQ(hou.connections(), 1);

  root.cancel();
  ASSERT_TRUE(test::eventually([&] { return !monitor.running(); }));
  // Stopping after the cancelled context has already ended the loop has to work as well.
  monitor.stop();
}

}  // namespace
}  // namespace cvbgp::api
