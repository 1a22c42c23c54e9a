// The wave registry below the HTTP layer: validation, address allocation
// from the pools, the registry's state section, seeding from control-plane
// documents and the binding of live loopbacks to edges.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/fixed_tables.hpp"
#include "api/waves/wave_service.hpp"
#include "api/waves/wave_validation.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "http/client.hpp"
#include "support/eventually.hpp"
#include "support/fake_speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

// Exercises the wave registry through its own classes: validate_wave normalises a wave,
// WaveService inserts it, and an allocator fills blank addresses, loopbacks and VLANs from what
// the stored waves and edges already use. The order matters, since the service is given waves that
// validate_wave has changed in place, while seeded waves skip that step and are kept as they came.
// Inserting neither saves nor broadcasts; wave_mutated does both. Live waves finally give their
// loopbacks to the edges of their POPs, which leads to a push to the fabric.
controlplane::Wave wave(std::string code, std::string a, std::string z) {
  controlplane::Wave w;
  w.code = std::move(code);
  w.local.pop = std::move(a);
  w.remote.pop = std::move(z);
  return w;
}

TEST(ValidateWave, NormalisesAndRefusesInOrder) {
  struct Case {
    std::string name;
    std::function<void(controlplane::Wave&)> change;
    std::string error;  // empty: accepted
  };
  // Code and POPs are trimmed and put in lower case before they are judged: HOU and hou are one
  // POP, and the VLAN errors name kc although the wave says " KC". Status and MPLS mode are
  // compared as they stand, so Live and SR are refused. Line breaks are refused in the name and
  // the interface but allowed in the notes.
  const std::vector<Case> cases = {
      {"trimmed", [](auto& w) { w.code = " HOU-KC "; }, ""},
      {"empty code", [](auto& w) { w.code = "  "; }, "code is required (e.g. \"hou-kc\")"},
      {"slash", [](auto& w) { w.code = "hou/kc"; }, "code must be a short slug without spaces or slashes"},
      {"backslash", [](auto& w) { w.code = "hou\\kc"; }, "code must be a short slug without spaces or slashes"},
      {"blank", [](auto& w) { w.code = "hou kc"; }, "code must be a short slug without spaces or slashes"},
      {"quote", [](auto& w) { w.code = "hou\"kc"; }, "code must be a short slug without spaces or slashes"},
      {"newline", [](auto& w) { w.code = "hou\nkc"; }, "code must be a short slug without spaces or slashes"},
      {"pipe", [](auto& w) { w.code = "hou|kc"; }, "code must be a short slug without spaces or slashes"},
      {"bad status", [](auto& w) { w.status = "Live"; },
       "status must be one of planned, turning_up, live, decommissioned"},
      {"no POP", [](auto& w) { w.remote.pop = " "; }, "both ends need a POP code"},
      {"same POP", [](auto& w) { w.local.pop = "HOU"; w.remote.pop = "hou"; }, "a wave connects two different POPs"},
      {"SR", [](auto& w) { w.mpls_mode = "SR"; }, "mplsMode must be \"ldp\" or \"sr\""},
      {"VLAN 4095", [](auto& w) { w.remote.vlan_id = 4095; }, "kc handoff VLAN 4095 out of range (1-4094, 0 = auto)"},
      {"VLAN -1", [](auto& w) { w.remote.vlan_id = -1; }, "kc handoff VLAN -1 out of range (1-4094, 0 = auto)"},
      {"VLAN 4094", [](auto& w) { w.local.vlan_id = 4094; }, ""},
      {"name newline", [](auto& w) { w.name = "a\nb"; }, "name must not contain control characters"},
      {"interface newline", [](auto& w) { w.local.interface = "xe-0/0/0\nset x"; },
       "interface must not contain control characters"},
      {"free text notes", [](auto& w) { w.notes = "line1\nline2"; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Apart from case and a blank this wave is valid, so an error can come just from the one
    // change made to it.
    auto w = wave("hou-kc", "HOU", " KC");
    c.change(w);
    auto r = validate_wave(w);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // validate_wave works on its argument: besides trimming, it fills the blanks, with the name
  // taken from the code. A caller has to store the wave as it is after the call.
  auto w = wave(" HOU-KC ", "HOU", " KC");
  ASSERT_TRUE(validate_wave(w));
  EXPECT_EQ(w.code, "hou-kc");
  EXPECT_EQ(w.name, "hou-kc");
  EXPECT_EQ(w.status, "planned");
  EXPECT_EQ(w.local.pop, "hou");
  EXPECT_EQ(w.remote.pop, "kc");
  EXPECT_EQ(w.capacity_gbps, 10);
  EXPECT_EQ(w.isis_metric, 10);
  EXPECT_EQ(w.mpls_mode, "ldp");
}

TEST(WaveJson, KeysInOrderAndOmissions) {
  WaveRecord r;
  r.wave = wave("hou-kc", "hou", "kc");
  // The value is far beyond 32 bits and still has to be written as a plain integer and read back
  // unchanged.
  r.wave.capacity_gbps = 5'000'000'000'000;
  r.wave.local.vlan_id = 3001;
  r.wave.local.switch_host = "sw1";
  base::Json j = r;
  // Comparing the dumped text pins the order of the keys, which comparing parsed objects would not
  // do. The switch and VLAN appear at the local end, where they are set, and are left out at the
  // remote end.
  EXPECT_EQ(j["wave"].dump(),
            R"({"code":"hou-kc","name":"","status":"","capacityGbps":5000000000000,"isisMetric":0,"mplsMode":"",)"
            R"("local":{"pop":"hou","router":"","interface":"","address":"","backboneIp":"","switch":"sw1","vlanId":3001},)"
            R"("remote":{"pop":"kc","router":"","interface":"","address":"","backboneIp":""}})");
  EXPECT_EQ(j["health"].dump(),
            R"({"state":"unknown","isis_up":false,"iface_up":false,"ibgp_up":false,)"
            R"("checked_at":"0001-01-01T00:00:00Z","last_change":"0001-01-01T00:00:00Z"})");
  EXPECT_FALSE(j.contains("deploy_log"));
  // The record leaves an empty deploy log out, while the list entry has the key with null, so the
  // two forms must not be swapped.
  EXPECT_TRUE(wave_list_entry(r)["deploy_log"].is_null());
  WaveRecord back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, r);
}

// A registry on a BGP server without a listening speaker.
class WaveRegistry : public ::testing::Test {
 protected:
  WaveRegistry()
      : speaker_(std::make_shared<test::FakeSpeaker>()),
        bgp_(std::make_shared<bgp::Server>(
            bgp::ServerConfig{.asn = 65550,
                              .router_id = test::CaseLoopback(test::LoopbackNet::kApiWaveRegistry).address(1)},
            speaker_)),
        service_({.store = store_,
                  .pools = pools_,
                  .bgp = *bgp_,
                  .fabrics = fabrics_,
                  .save = [this] { ++saves_; },
                  .broadcast = [this](std::string type, base::Json data) { events_.push_back({type, data}); },
                  .clock = clock_}) {
    // The server pushes fabric configuration to edges on this pool, through a real HTTP client
    // that the binding test points at stubs.
    bgp_->set_fabric_push_transport(push_pool_, std::make_shared<http::CurlClient>());
  }
  // The server stops first, so it hands no more work to the pool, and the join then waits for
  // running pushes before the members they may use are destroyed.
  ~WaveRegistry() override {
    bgp_->stop();
    push_pool_->stop();
    push_pool_->join();
  }

  // The stored record's allocation notes.
  std::vector<std::string> create(controlplane::Wave w) {
    // validate_wave changes w in place, so it has to come before the insert; the service would
    // otherwise get mixed case and blank defaults.
    EXPECT_TRUE(validate_wave(w));
    auto stored = service_.insert_wave(w);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message());
    return stored ? stored->notes : std::vector<std::string>{};
  }
  // Returns the refusal text, or an empty string when the insert went through against expectation,
  // which has by then already failed the test.
  std::string create_error(controlplane::Wave w) {
    EXPECT_TRUE(validate_wave(w));
    auto stored = service_.insert_wave(w);
    EXPECT_FALSE(stored);
    return stored ? "" : stored.error().message();
  }
  void add_edge(std::string id, std::string short_name, std::string backbone_ip, std::string api_url = "",
                std::string peer_ip = "") {
    ASSERT_TRUE(bgp_->add_edge(base::Context::background(), bgp::Edge{.id = std::move(id),
                                                                       .short_name = std::move(short_name),
                                                                       .peer_ip = std::move(peer_ip),
                                                                       .fabric_id = api_url.empty() ? "" : "f1",
                                                                       .backbone_ip = std::move(backbone_ip),
                                                                       .api_url = std::move(api_url)}));
  }
  std::string edge_backbone(const std::string& id) { return bgp_->get_edge(base::Context::background(), id)->backbone_ip; }

  std::shared_ptr<base::WorkerPool> push_pool_ = std::make_shared<base::WorkerPool>(2);
  std::shared_ptr<test::FakeSpeaker> speaker_;
  std::shared_ptr<bgp::Server> bgp_;
  WaveStore store_;
  WaveIPAMStore pools_;
  fleet::FabricTable fabrics_;
  test::ManualClock clock_;
  std::atomic<int> saves_{0};
  std::vector<std::pair<std::string, base::Json>> events_;
  // Receives the status that remove writes out, for tests that don't look at it.
  std::string status_;
  // The service is built from references to the members above, so it has to be declared after them
  // and is destroyed before them.
  WaveService service_;
};

TEST_F(WaveRegistry, AllocatesPairsLoopbacksAndReusesAPopsLoopback) {
  // The default pools give the first /31 from the very start of the range, .0 and .1, but
  // loopbacks begin at .1 because the network address is not handed out.
  EXPECT_THAT(create(wave("hou-kc", "hou", "kc")),
              ::testing::ElementsAre("point-to-point 10.254.0.0/31 / 10.254.0.1/31", "hou loopback 10.255.0.1 (new POP)",
                                     "kc loopback 10.255.0.2 (new POP)"));
  EXPECT_THAT(create(wave("kc-dal", "kc", "dal")),
              ::testing::ElementsAre("point-to-point 10.254.0.2/31 / 10.254.0.3/31",
                                     "kc loopback 10.255.0.2 (reused \u2014 a POP keeps one loopback)",
                                     "dal loopback 10.255.0.3 (new POP)"));
  EXPECT_EQ(create_error(wave("hou-kc", "hou", "kc")), err_wave_exists().message());

  auto view = service_.ipam_view();
  // Pairs .0/.1 and .2/.3 are taken, so the next one offered is .4/.5.
  EXPECT_EQ(view["next_ptp"], (base::Json{{"local", "10.254.0.4/31"}, {"remote", "10.254.0.5/31"}}));
  EXPECT_EQ(view["ptp"].size(), 2u);
  EXPECT_EQ(view["ptp"][0]["subnet"], "10.254.0.0/31");
  EXPECT_EQ(view["pop_loopbacks"], (base::Json{{"dal", "10.255.0.3"}, {"hou", "10.255.0.1"}, {"kc", "10.255.0.2"}}));

  // Deleting the first wave frees its pair; kc keeps its loopback through kc-dal.
  std::string status;
  // Removal needs no separate release: what is in use is worked out from the stored waves. hou had
  // no other wave, so it counts as new again and gets .1 as the lowest free address.
  ASSERT_EQ(store_.remove("hou-kc", status), WaveRemoval::removed);
  EXPECT_THAT(create(wave("hou-x", "hou", "kc")),
              ::testing::ElementsAre("point-to-point 10.254.0.0/31 / 10.254.0.1/31", "hou loopback 10.255.0.1 (new POP)",
                                     "kc loopback 10.255.0.2 (reused \u2014 a POP keeps one loopback)"));
}

TEST_F(WaveRegistry, AnEdgesBackboneAddressIsItsPopsLoopback) {
  // The edge's short name HOU matches the POP hou whatever the case, and the /32 is dropped before
  // the address is reused.
  add_edge("edge-hou", "HOU", "10.255.0.50/32");
  EXPECT_THAT(create(wave("hou-kc", "hou", "kc")),
              ::testing::Contains("hou loopback 10.255.0.50 (reused \u2014 a POP keeps one loopback)"));
  auto view = service_.ipam_view();
  EXPECT_THAT(view["loopbacks"].dump(), ::testing::HasSubstr(R"j({"ip":"10.255.0.50","owner":"wave hou-kc (hou)"})j"));
  // The first owner noted stays: the wave, then the edge's own label stays out.
  EXPECT_EQ(view["pop_loopbacks"]["hou"], "10.255.0.50");
  ASSERT_EQ(store_.remove("hou-kc", status_), WaveRemoval::removed);
  // The address stays taken after the wave is gone, because the edge still holds it; the owner
  // shown changes to the edge.
  EXPECT_THAT(service_.ipam_view()["loopbacks"].dump(),
              ::testing::HasSubstr(R"({"ip":"10.255.0.50","owner":"edge HOU"})"));
}

TEST_F(WaveRegistry, CompletesAHalfGivenPair) {
  struct Case {
    std::string local, remote, partner, error;
  };
  // The partner is the other address of the same /31, found by flipping the last bit: 7 gives 6, 6
  // gives 7 and 9 gives 8. The mask may be missing on input, but the completed side has it. The
  // word auto is no address, and it is refused rather than taken as a request to allocate.
  const std::vector<Case> cases = {
      {"10.254.0.7/31", "", "10.254.0.6/31", ""},
      {"10.254.0.6", "", "10.254.0.7/31", ""},
      {"", "10.254.0.9/31", "10.254.0.8/31", ""},
      {"auto", "", "",
       "cannot derive the /31 partner of \"auto\" \u2014 set both point-to-point addresses or neither"},
  };
  // The counter gives each row its own code, since the waves of earlier rows stay in the store.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + "|" + c.remote);
    auto w = wave("w" + std::to_string(n++), "a", "b");
    w.local.address = c.local;
    w.remote.address = c.remote;
    if (!c.error.empty()) {
      EXPECT_EQ(create_error(w), c.error);
      continue;
    }
    EXPECT_THAT(create(w), ::testing::Contains("completed /31 pair with " + c.partner));
    auto stored = store_.get(w.code);
    ASSERT_TRUE(stored);
    // The side that was left blank is the one to look at, so the check picks remote when local was
    // given and local otherwise.
    EXPECT_EQ(c.local.empty() ? stored->wave.local.address : stored->wave.remote.address, c.partner);
  }
}

TEST_F(WaveRegistry, SmallPoolsRunOut) {
  // A /30 holds two /31 pairs, .0/.1 and .2/.3, but just two loopbacks, .1 and .2, as its first
  // and last addresses are not used. The first wave takes both loopbacks and the second reuses
  // them, so after two waves both pools are empty.
  ASSERT_TRUE(pools_.set_pools("10.9.0.0/30", "10.8.0.0/30"));
  create(wave("a-b", "a", "b"));
  create(wave("b-a", "b", "a"));
  EXPECT_EQ(create_error(wave("x-y", "x", "y")), "ptp pool 10.9.0.0/30 exhausted");
  auto w = wave("c-d", "c", "d");
  // With both addresses given, the empty point-to-point pool is not asked, and the insert gets as
  // far as the loopbacks.
  w.local.address = "192.0.2.0/31";
  w.remote.address = "192.0.2.1/31";
  EXPECT_EQ(create_error(w), "loopback pool 10.8.0.0/30 exhausted");
  // An allocation that fails stores nothing, so the code stays free.
  EXPECT_FALSE(store_.get("c-d"));
}

TEST_F(WaveRegistry, SwitchVlansFromTheTopOfTheRange) {
  auto w = wave("a-b", "a", "b");
  w.local.switch_host = "sw1";
  w.remote.switch_host = "sw1";
  // Both ends share one switch, so the local end's choice has to count as used before the remote
  // end picks: 3001, then 3002. The next wave on sw1 goes on with 3003.
  EXPECT_THAT(create(w), ::testing::IsSupersetOf({"a handoff VLAN 3001 on switch sw1", "b handoff VLAN 3002 on switch sw1"}));
  auto w2 = wave("c-d", "c", "d");
  w2.local.switch_host = "sw1";
  EXPECT_THAT(create(w2), ::testing::Contains("c handoff VLAN 3003 on switch sw1"));

  WaveIPUsage full;
  // Waves draw from 3001 to 4094, which is 1094 VLANs. The sets are kept per switch, so filling
  // sw9 says nothing about another switch.
  for (int v = 3001; v <= 4094; ++v) full.vlans["sw9"].insert(v);
  auto none = full.next_vlan("sw9");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no free wave VLAN on switch sw9");
}

TEST(WaveIPAM, PoolChecksAndWholeSpacePools) {
  WaveIPAMStore pools;
  struct Case {
    std::string ptp, loopback, error;
  };
  // A /31 would hold one pair but is under the required size. Each error begins with the name of
  // the pool at fault, and the third row shows a good first pool not hiding a bad second one.
  const std::vector<Case> cases = {
      {"10.0.0.0/31", "10.1.0.0/24", "ptp_pool: pool too small (need /30 or larger)"},
      {"2001:db8::/64", "10.1.0.0/24", "ptp_pool: must be IPv4"},
      {"10.0.0.0/24", "10.1.0.0/33", "loopback_pool: "},
      {"", "10.1.0.0/24", "ptp_pool: "},
  };
  for (const auto& c : cases) {
    auto r = pools.set_pools(c.ptp, c.loopback);
    ASSERT_FALSE(r) << c.ptp;
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.error));
  }
  // A refused call changes neither pool, even in the row where the first one was valid, so a
  // half-applied pair can't arise.
  EXPECT_EQ(pools.pools(), WaveIPAMPools{});

  // A /0 pool allocates.
  WaveIPUsage usage;
  // The whole space has 4294967296 addresses, one more than 32 bits can hold, so the pool's size
  // has to be counted in a wider type. A size wrapped to 0 would make this pool look exhausted.
  auto pair = usage.next_ptp("0.0.0.0/0");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "0.0.0.0/31");
  auto lo = usage.loopback_for("x", "0.0.0.0/0");
  ASSERT_TRUE(lo);
  EXPECT_EQ(lo->first, "0.0.0.1");
  // A pool of one address yields nothing, not even that address.
  auto lo32 = usage.loopback_for("y", "10.0.0.5/32");
  ASSERT_FALSE(lo32);
  EXPECT_EQ(lo32.error().message(), "loopback pool 10.0.0.5/32 exhausted");
  auto bad = usage.next_ptp("nope");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("ptp pool \"nope\": "));

  // The section: always written; an empty pool loads as its default.
  EXPECT_EQ(pools.export_section(), R"({"ptp_pool":"10.254.0.0/24","loopback_pool":"10.255.0.0/24"})");
  pools.load(R"({"ptp_pool":"","loopback_pool":"10.7.0.0/24"})");
  EXPECT_EQ(pools.pools(), (WaveIPAMPools{.ptp_pool = "10.254.0.0/24", .loopback_pool = "10.7.0.0/24"}));
  // Text that can't be decoded leaves the pools from the last good load in place and does not go
  // back to the defaults.
  pools.load("{not json");
  EXPECT_EQ(pools.pools().loopback_pool, "10.7.0.0/24");
}

TEST(WaveStoreSection, RoundTripAndUndecodableSections) {
  WaveStore s;
  EXPECT_EQ(s.export_section(), "");
  // Of four entries two remain: the one with an empty code is skipped, and the later a-x replaces
  // the earlier one.
  EXPECT_EQ(s.load(R"([{"wave":{"code":"b-x"}},{"wave":{"code":""}},{"wave":{"code":"a-x","name":"one"}},)"
                   R"({"wave":{"code":"a-x","name":"two"}}])"),
            2u);
  ASSERT_TRUE(s.get("a-x"));
  EXPECT_EQ(s.get("a-x")->wave.name, "two");
  // Lookups are exact about case, so a code has to be normalised before it is looked up.
  EXPECT_FALSE(s.get("A-X"));
  auto list = s.list();
  ASSERT_EQ(list.size(), 2u);
  // The list is sorted by code, not by arrival: b-x came first in the section.
  EXPECT_EQ(list[0].wave.code, "a-x");
  EXPECT_EQ(list[0].health.state, "unknown");

  WaveStore back;
  EXPECT_EQ(back.load(s.export_section()), 2u);
  EXPECT_EQ(back.list(), s.list());

  WaveStore broken;
  test::LogCapture log;
  // The capacity is text where a number belongs, so the load yields no waves and sets a flag that
  // tells this apart from a section that was simply empty.
  EXPECT_EQ(broken.load(R"([{"wave":{"code":"a-x","capacityGbps":"ten"}}])"), 0u);
  EXPECT_TRUE(broken.load_failed());
  EXPECT_EQ(log.with_message("Failed to parse persisted wave registry").size(), 1u);
  // Seeding a wave clears the flag, so it describes the registry just until it has content again.
  broken.seed("x", {wave("c-x", "c", "x")}, base::now());
  EXPECT_FALSE(broken.load_failed());
}

TEST_F(WaveRegistry, SeedingAddsOnlyUnknownCodesAsReceived) {
  create(wave("hou-kc", "hou", "kc"));
  const auto before = store_.get("hou-kc");
  auto seeded = wave("hou-kc", "HOU", "KC");
  seeded.name = "from the document";
  auto odd = wave("HOU-KC", "Hou", "hou");  // unvalidated: kept as received
  ASSERT_TRUE(service_.apply_waves(base::Context::background(), "KC", {seeded, wave("", "a", "b"), odd}));
  // The whole record is compared, so a document that names a known code changes none of its
  // fields, the name from the document included.
  EXPECT_EQ(store_.get("hou-kc"), before);
  auto second = store_.get("HOU-KC");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wave, odd);
  // The source was given as KC and is noted in lower case; a later document from kc then counts as
  // the same one.
  EXPECT_THAT(second->seen_by, ::testing::ElementsAre(::testing::Key("kc")));
  // Ends are keyed by the POP in lower case, so Hou and hou fall on one key and a single end is
  // left.
  EXPECT_EQ(second->ends().size(), 1u);
  EXPECT_EQ(second->ends().at("hou").pop, "hou");  // the remote end wins
  EXPECT_EQ(store_.list().size(), 2u);
  // One save covers the whole document. The insert made at the start did not save, so it adds
  // nothing to the count.
  EXPECT_EQ(saves_, 1);
  EXPECT_TRUE(events_.empty());

  ASSERT_TRUE(service_.apply_waves(base::Context::background(), "kc", {odd}));
  // A document that brings no new code causes no save.
  EXPECT_EQ(saves_, 1);
}

// The fabric's other edge learns X's new next hop from the rebuild.
TEST_F(WaveRegistry, LiveLoopbacksBindToTheEdgesOfTheirPops) {
  test::HttpStub peer_edge, x_edge;
  for (auto* s : {&peer_edge, &x_edge}) s->on("POST", "/api/fabric-config", {.status = 200});
  fabrics_.put(bgp::Fabric{.id = "f1"});
  add_edge("edge-x", "X", "10.0.0.9", x_edge.url(), "192.0.2.1");
  add_edge("edge-p", "P", "10.0.0.8", peer_edge.url(), "192.0.2.2");
  add_edge("edge-y", "y", "");
  // Both waves end at x with different loopbacks, so the edge has two candidates. The wave later
  // in code order, b-x, wins, and the result doesn't change from one run to the next.
  for (auto [code, lo] : {std::pair{"a-x", "10.255.0.10"}, std::pair{"b-x", "10.255.0.20"}}) {
    auto w = wave(code, "x", std::string("o") + code);
    w.local.backbone_ip = lo;
    create(w);
  }
  test::LogCapture log;
  service_.wave_mutated(base::Context::background(), "a-x", "created");
  EXPECT_EQ(edge_backbone("edge-x"), "10.0.0.9");  // planned waves bind nothing
  // A change to a planned wave still saves and broadcasts once; just the binding is skipped.
  EXPECT_EQ(saves_, 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "wave.update");
  EXPECT_EQ(events_[0].second, (base::Json{{"code", "a-x"}, {"event", "created"}}));

  // The store sets the status and does nothing more, so the binding has to be started by hand
  // afterwards.
  store_.set_status("a-x", "live", base::now());
  store_.set_status("b-x", "live", base::now());
  service_.bind_wave_backbone_ips(base::Context::background());
  EXPECT_EQ(edge_backbone("edge-x"), "10.255.0.20");
  EXPECT_EQ(edge_backbone("edge-y"), "");
  // The push runs on the worker pool after the call has returned, so the test has to wait for it.
  EXPECT_TRUE(test::eventually([&] { return peer_edge.count("POST", "/api/fabric-config") >= 1; },
                               std::chrono::seconds(10)));
  EXPECT_EQ(peer_edge.count("POST", "/api/fabric-config"), 1u);  // one rebuild
  EXPECT_THAT(peer_edge.requests().at(0).body, ::testing::HasSubstr(R"("backbone_ip":"10.255.0.20","edge_name":"X")"));
  auto bound = log.with_message("Edge backbone IP bound from control-plane wave");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0]["edge"], "X");
  EXPECT_EQ(bound[0]["old"], "10.0.0.9");
  EXPECT_EQ(bound[0]["new"], "10.255.0.20");
  EXPECT_EQ(saves_, 2);
  service_.bind_wave_backbone_ips(base::Context::background());
  EXPECT_EQ(saves_, 2);  // nothing changed: no rebuild, no save
}

// Creations, updates, listings, health writes and views at once never hand
// out a /31, loopback or VLAN twice.
TEST_F(WaveRegistry, ConcurrentChangesNeverShareAnAllocation) {
  // Four threads of twelve waves make 48. They need 48 of the 128 pairs in the default /24 and 96
  // loopbacks, so the pools don't run out and a failed insert means something else went wrong.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The number t * 100 + i is different for each wave because i stays below 100. With no POP
        // used twice, no loopback may be shared.
        auto w = wave("w" + std::to_string(t) + "-" + std::to_string(i), "p" + std::to_string(t * 100 + i),
                      "q" + std::to_string(t * 100 + i));
        w.local.switch_host = "sw";
        ASSERT_TRUE(validate_wave(w));
        auto stored = service_.insert_wave(w);
        ASSERT_TRUE(stored);
        // The health is written between the insert and the replace, and the final check for up
        // shows that replacing a wave keeps it.
        store_.set_health(w.code, WaveHealth{.state = "up"});
        // A change that leaves everything blank again is allocated afresh.
        auto again = stored->record.wave;
        again.local.address.clear();
        again.remote.address.clear();
        again.local.backbone_ip.clear();
        again.local.vlan_id = 0;
        // The allocator is handed to the store and not run beforehand. If an address were picked
        // first and stored later, another thread could pick the same one in between.
        auto replaced = store_.replace(again, service_.allocator(), base::now());
        ASSERT_TRUE(replaced && *replaced);
        (void)store_.list();
        (void)service_.ipam_view();
      }
    });
  }
  // The store is examined after the last thread has ended, so the counts below are final.
  for (auto& th : threads) th.join();
  std::set<std::string> blocks, loopbacks;
  std::set<std::int64_t> vlans;
  for (const auto& r : store_.list()) {
    // Inserting into a set reports false for a value already there, which turns a shared address
    // into a failure that names it. Local and remote loopbacks go into one set because they come
    // from one pool.
    EXPECT_TRUE(blocks.insert(r.wave.local.address).second) << r.wave.local.address;
    EXPECT_TRUE(loopbacks.insert(r.wave.local.backbone_ip).second);
    EXPECT_TRUE(loopbacks.insert(r.wave.remote.backbone_ip).second);
    EXPECT_TRUE(vlans.insert(r.wave.local.vlan_id).second);
    EXPECT_EQ(r.health.state, "up");
  }
  // Together with the checks for duplicates this shows that no wave was lost on the way.
  EXPECT_EQ(blocks.size(), std::size_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace cvbgp::api
