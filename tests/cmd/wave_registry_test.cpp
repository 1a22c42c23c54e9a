// The wave registry and the wave address pools through the running daemon:
// answers and their status codes, the state file across restarts, the
// router-write guard, the WebSocket events and the loopback binding.
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;
using As = RouterDaemon::As;

// Leaves out status, link addresses and loopbacks, so a created wave shows what the daemon fills
// in by itself. The POP names go in exactly as given, which lets a test post capitals and see what
// is stored.
Json wave_body(const std::string& code, const std::string& a, const std::string& z) {
  return Json{{"code", code}, {"local", {{"pop", a}, {"router", "192.0.2.1"}, {"interface", "xe-0/0/1"}}},
              {"remote", {{"pop", z}, {"router", "192.0.2.2"}, {"interface", "xe-0/0/2"}}}};
}

// gtest builds a new fixture object for each test, so each test has its own daemon and starts with
// an empty registry.
class WaveRegistryDaemon : public ::testing::Test {
 protected:
  // Passes a key name to start(), unlike WaveRegistryGuard, which passes none and expects its
  // admin key to be refused.
  void SetUp() override { daemon.start({kRouterTestKeyName}); }
  // Uses EXPECT because gtest's ASSERT macros need a void function. On a wrong status the failure
  // is recorded and the body is still returned.
  Json waves() {
    auto a = daemon.call("GET", "/api/waves");
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body;
  }
  RouterDaemon daemon;
};

// The steps share one wave and depend on their order: each status change, pool change and restart
// is the starting point of the checks after it.
TEST_F(WaveRegistryDaemon, LifecycleAnswersAndRestarts) {
  EXPECT_EQ(waves(), Json::array());
  // An empty registry writes no "waves" section at all, although the API answers an empty array.
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr("\"waves\"")));

  // The code is posted with surrounding spaces and in capitals; it is stored trimmed and in lower
  // case.
  auto created = daemon.call("POST", "/api/waves", wave_body(" HOU-KC ", "HOU", "KC"));
  ASSERT_EQ(created.status, 201) << created.body.dump();
  EXPECT_EQ(created.body["wave"]["code"], "hou-kc");
  EXPECT_EQ(created.body["wave"]["local"]["address"], "10.254.0.0/31");
  EXPECT_EQ(created.body["allocated"],
            (Json{"point-to-point 10.254.0.0/31 / 10.254.0.1/31", "hou loopback 10.255.0.1 (new POP)",
                  "kc loopback 10.255.0.2 (new POP)"}));
  // A wave that was never probed has the state "unknown" and the zero time, not a missing or null
  // field.
  EXPECT_EQ(created.body["health"]["state"], "unknown");
  EXPECT_EQ(created.body["health"]["checked_at"], "0001-01-01T00:00:00Z");

  // Duplicates are compared after normalising: this "hou-kc" clashes with the wave posted as "
  // HOU-KC ".
  auto again = daemon.call("POST", "/api/waves", wave_body("hou-kc", "hou", "kc"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, (Json{{"error", "wave hou-kc already exists"}}));
  auto bad = daemon.call("POST", "/api/waves", wave_body("hou/kc", "hou", "kc"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, (Json{{"error", "code must be a short slug without spaces or slashes"}}));

  // The wave has to be live for the DELETE below to be refused with 409.
  auto live = daemon.call("POST", "/api/waves/hou-kc/status", {{"status", "live"}});
  ASSERT_EQ(live.status, 200) << live.body.dump();
  EXPECT_EQ(live.body["wave"]["status"], "live");
  auto refused = daemon.call("DELETE", "/api/waves/hou-kc");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, (Json{{"error", "wave is live \u2014 decommission it first"}}));
  auto unknown_status = daemon.call("POST", "/api/waves/hou-kc/status", {{"status", "up"}});
  EXPECT_EQ(unknown_status.status, 400);

  // PUT lower-cases the path code; a body without status sets "planned".
  auto put_body = created.body["wave"];
  // Without a status the wave falls from live back to planned. The DELETE at the end of the test
  // relies on this, since a live wave cannot be deleted.
  put_body.erase("status");
  put_body["name"] = "Houston - Kansas City";
  auto put = daemon.call("PUT", "/api/waves/HOU-KC", put_body);
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["wave"]["status"], "planned");
  EXPECT_EQ(put.body["wave"]["name"], "Houston - Kansas City");
  // The body comes from the creation answer and already carries its addresses, so nothing is
  // allocated and the field is null, not an empty list.
  EXPECT_EQ(put.body["allocated"], nullptr);
  // The status and DELETE routes take the code as written, so capitals find no wave there. PUT on
  // an unknown code answers 404 too and does not create one.
  for (auto [method, path] : {std::pair{"POST", "/api/waves/HOU-KC/status"}, std::pair{"DELETE", "/api/waves/HOU-KC"},
                              std::pair{"PUT", "/api/waves/nope"}}) {
    // The method is a C string, so one side becomes a std::string to compare the text and not the
    // pointers.
    auto a = daemon.call(method, path, method == std::string("PUT") ? put_body : Json{{"status", "live"}});
    EXPECT_EQ(a.status, 404) << method << " " << path;
    EXPECT_EQ(a.body, (Json{{"error", "wave not found"}}));
  }

  // A /31 holds a single link pair; a /30 holds two and is the smallest pool accepted.
  auto ipam = daemon.call("PUT", "/api/wave-ipam", {{"ptp_pool", "10.9.0.0/31"}, {"loopback_pool", "10.8.0.0/24"}});
  EXPECT_EQ(ipam.status, 400);
  EXPECT_EQ(ipam.body, (Json{{"error", "ptp_pool: pool too small (need /30 or larger)"}}));
  ipam = daemon.call("PUT", "/api/wave-ipam", {{"ptp_pool", "10.9.0.0/24"}, {"loopback_pool", "10.8.0.0/24"}});
  ASSERT_EQ(ipam.status, 200) << ipam.body.dump();
  auto view = daemon.call("GET", "/api/wave-ipam");
  ASSERT_EQ(view.status, 200);
  EXPECT_EQ(view.body["next_ptp"], (Json{{"local", "10.9.0.0/31"}, {"remote", "10.9.0.1/31"}}));
  EXPECT_EQ(view.body["ptp"][0]["subnet"], "10.254.0.0/31");

  // The whole list is compared across the restart, so a field lost on saving or loading shows up,
  // not just a missing wave.
  const Json before = waves();
  daemon.restart();
  EXPECT_EQ(waves(), before);
  EXPECT_EQ(daemon.call("GET", "/api/wave-ipam").body["pools"],
            (Json{{"ptp_pool", "10.9.0.0/24"}, {"loopback_pool", "10.8.0.0/24"}}));

  auto deleted = daemon.call("DELETE", "/api/waves/hou-kc");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, (Json{{"status", "deleted"}}));
  EXPECT_EQ(waves(), Json::array());
  // Deleting the last wave drops the "waves" section again, while the changed pools stay saved.
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr("\"waves\"")));
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("\"wave_ipam\""));
}

TEST_F(WaveRegistryDaemon, EventsForEveryChange) {
  // The socket is open before the first change, so the "created" event cannot be missed.
  WsTestClient ws(daemon.port(), {{"X-CV-Admin-Key", kRouterTestAdminKey}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  ASSERT_EQ(daemon.call("POST", "/api/waves", wave_body("a-b", "a", "b")).status, 201);
  // The wave is sent back as it was read; a PUT that changes nothing still yields "updated".
  auto w = waves()[0]["wave"];
  ASSERT_EQ(daemon.call("PUT", "/api/waves/a-b", w).status, 200);
  ASSERT_EQ(daemon.call("POST", "/api/waves/a-b/status", {{"status", "live"}}).status, 200);
  ASSERT_EQ(daemon.call("POST", "/api/waves/a-b/status", {{"status", "decommissioned"}}).status, 200);
  ASSERT_EQ(daemon.call("DELETE", "/api/waves/a-b").status, 200);
  // A status change carries the new status in the event name, and the payload must hold just the
  // code and the event.
  for (const char* event : {"created", "updated", "status:live", "status:decommissioned", "deleted"}) {
    auto m = ws.wait_for(
        "wave.update", [&](const base::Json& j) { return j["data"]["event"] == event; }, std::chrono::seconds(20));
    ASSERT_TRUE(m) << event;
    EXPECT_EQ(m->at("data"), (base::Json{{"code", "a-b"}, {"event", event}}));
  }
}

// Two live waves name a loopback for POP x: the later code in byte order
// gives edge X its backbone address.
TEST_F(WaveRegistryDaemon, LiveWavesBindTheEdgesLoopback) {
  // The edge's short name "X" and the waves' POP "x" differ in case and must still match.
  auto edge = daemon.call("POST", "/api/edges", {{"name", "X edge"}, {"short_name", "X"}, {"peer_ip", "192.0.2.10"}});
  ASSERT_EQ(edge.status, 201) << edge.body.dump();
  // b-x is created before a-x, so creation order and code order differ. The far ends, "ob-x" and
  // "oa-x", are distinct, so x is the only POP they share.
  for (auto [code, lo] : {std::pair{"b-x", "10.255.0.20"}, std::pair{"a-x", "10.255.0.10"}}) {
    auto body = wave_body(code, "x", std::string("o") + code);
    body["local"]["backboneIp"] = lo;
    ASSERT_EQ(daemon.call("POST", "/api/waves", body).status, 201);
  }
  auto backbone = [&] {
    auto edges = daemon.call("GET", "/api/edges").body;
    // The "?" marks a failed or empty edge list, which would otherwise look like an edge with no
    // address bound.
    return edges.is_array() && !edges.empty() ? edges[0].value("backbone_ip", "") : std::string("?");
  };
  EXPECT_EQ(backbone(), "");  // planned waves bind nothing
  ASSERT_EQ(daemon.call("POST", "/api/waves/a-x/status", {{"status", "live"}}).status, 200);
  EXPECT_EQ(backbone(), "10.255.0.10");
  ASSERT_EQ(daemon.call("POST", "/api/waves/b-x/status", {{"status", "live"}}).status, 200);
  EXPECT_EQ(backbone(), "10.255.0.20");
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Edge backbone IP bound from control-plane wave"));
  daemon.restart();
  EXPECT_EQ(backbone(), "10.255.0.20");
}

TEST(WaveRegistryGuard, UnlistedAdminKeysChangeNothing) {
  RouterDaemon daemon;
  // No key name is passed, so the admin key used below is not listed for router writes.
  daemon.start();
  struct Route {
    std::string method, path;
  };
  // Wave a-b does not exist, so a 403 in place of a 404 shows that the guard answers before the
  // lookup.
  for (const auto& r : std::vector<Route>{{"POST", "/api/waves"},
                                          {"PUT", "/api/waves/a-b"},
                                          {"POST", "/api/waves/a-b/status"},
                                          {"DELETE", "/api/waves/a-b"},
                                          {"PUT", "/api/wave-ipam"}}) {
    Json body = r.path == "/api/wave-ipam" ? Json{{"ptp_pool", "10.1.0.0/24"}, {"loopback_pool", "10.2.0.0/24"}}
                                           : wave_body("a-b", "a", "b");
    auto a = daemon.call(r.method, r.path, body, As::admin_key);
    EXPECT_EQ(a.status, 403) << r.method << " " << r.path;
    EXPECT_EQ(a.body.value("error", ""), std::string(
        "router changes need a signed-in administrator or an admin key listed in admin.router_write_keys"));
  }
  // The same key may still read; only changes are refused.
  auto list = daemon.call("GET", "/api/waves", nullptr, As::admin_key);
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.body, Json::array());
  EXPECT_EQ(daemon.call("GET", "/api/wave-ipam").body["pools"]["ptp_pool"], "10.254.0.0/24");
}

// A "waves" section the registry cannot read stays in the file through
// saves until the registry holds a wave again.
TEST(WaveRegistryState, UndecodableSectionSurvivesASave) {
  RouterDaemon daemon;
  daemon.start();
  // The state file is replaced while the daemon is down, so that no save can overwrite it before
  // the restart.
  daemon.stop();
  // This is valid JSON, so the file as a whole still parses and only the wave section is rejected.
  const std::string bad = R"([{"wave":{"code":"a-b","capacityGbps":"ten"}}])";
  {
    std::ofstream out(daemon.dir().file("state.json"), std::ios::trunc);
    out << R"({"waves":)" << bad << R"(,"wave_ipam":{"ptp_pool":"","loopback_pool":"10.7.0.0/24"}})";
  }
  daemon.restart();
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Failed to parse persisted wave registry"));
  EXPECT_EQ(daemon.call("GET", "/api/waves").body, Json::array());
  EXPECT_EQ(daemon.call("GET", "/api/wave-ipam").body["pools"],
            (Json{{"ptp_pool", "10.254.0.0/24"}, {"loopback_pool", "10.7.0.0/24"}}));
  // Another store's change saves the file.
  daemon.create_router({{"name", "mx1"}, {"host", "192.0.2.10"}});
  auto saved = Json::parse(daemon.state_text(), nullptr, false);
  // Finding mx1 proves that the file was rewritten. Without it the next check would also pass on
  // the untouched file.
  EXPECT_THAT(saved.dump(), ::testing::HasSubstr("mx1"));
  EXPECT_EQ(saved["waves"], Json::parse(bad)) << saved.dump();
}

}  // namespace
}  // namespace cvbgp::test
