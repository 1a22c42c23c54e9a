// The field deployer's wave workflow through the running daemon, with a
// minted deployer key: creation in "turning_up", the plan, the stage reports
// and their deploy log, and the move to live once the central's own probe of
// fake routers on their own addresses finds the wave up.
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kWaveDeployerKeyName = "field-laptop-hou";
// The mark comes on top of the limit: a message cut at 2048 bytes is stored as those 2048 bytes
// followed by this text.
constexpr const char* kWaveCutMark = "\u2026 [truncated]";

// Fixture with a running daemon and two fake routers, one for each end of a wave. Requests through
// raw() and its wrappers use the minted deployer key, while daemon.call() acts for the
// administrator. The routers are unknown to the daemon until a test calls
// routers_see_the_wave_up().
class DeployerWaves : public ::testing::Test {
 protected:
  DeployerWaves()
      : loop_(LoopbackNet::kCmdDeployerWaves),
        hou({.listen_v6 = false, .address = loop_.address(1)}),
        kc({.listen_v6 = false, .address = loop_.address(2)}) {}

  void SetUp() override {
    daemon.start();
    // Minting needs the administrator's access, so it goes through daemon.call(); raw() cannot
    // work before the key is set here.
    auto minted = daemon.call("POST", "/api/deployer-keys", {{"name", kWaveDeployerKeyName}});
    ASSERT_EQ(minted.status, 201) << minted.body.dump();
    key = minted.body["key"];
  }

  // The wave's ends answer as a wave that is up: the interface, the IS-IS
  // adjacency over it and the iBGP session between the loopbacks.
  void routers_see_the_wave_up() {
    // The addresses must equal the "router" fields in wave_body(), since those are what tie an end
    // of the wave to a registered router.
    registered(hou, "mx-hou", loop_.address(1));
    registered(kc, "mx-kc", loop_.address(2));
    hou.set_output("show interfaces et-0/0/0 terse", {.out = "et-0/0/0 up up\net-0/0/0.0 up up inet 10.254.0.0/31\n"});
    hou.set_output("show isis adjacency", {.out = "et-0/0/0.0 kc 2 Up 21\n"});
    hou.set_output("show bgp summary", {.out = "Peer AS InPkt OutPkt OutQ Flaps Last Up/Dwn State\n"
                                               "10.255.0.2 65550 9 9 0 0 1:00 Establ\n"});
    // The same view from the far end, with the second address of the /31 and the first router's
    // loopback as the peer.
    kc.set_output("show interfaces et-0/0/1 terse", {.out = "et-0/0/1 up up\net-0/0/1.0 up up inet 10.254.0.1/31\n"});
    kc.set_output("show isis adjacency", {.out = "et-0/0/1.0 hou 2 Up 21\n"});
    kc.set_output("show bgp summary", {.out = "Peer AS InPkt OutPkt OutQ Flaps Last Up/Dwn State\n"
                                              "10.255.0.1 65550 9 9 0 0 1:00 Establ\n"});
  }
  // Registers the fake under its real address and port, lets the daemon generate a key pair, and
  // gives the fake the public half. Without that last step the daemon could not log in to run the
  // show commands.
  void registered(FakeRouter& fake, const std::string& name, const std::string& host) {
    std::string id = daemon.create_router({{"name", name}, {"host", host}, {"port", fake.port()}})["id"];
    auto made = daemon.call("POST", "/api/routers/" + id + "/keygen");
    ASSERT_EQ(made.status, 200) << made.body.dump();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {made.body["public_key"].get<std::string>()}});
  }

  Json wave_body(const std::string& code) const {
    // The body asks for "planned" on purpose: creation through the deployer route has to store
    // "turning_up" whatever is sent. Only the local end names a switch.
    return {{"code", code},
            {"name", "Houston - Kansas City"},
            {"status", "planned"},
            {"isisMetric", 20},
            {"local",
             {{"pop", "hou"},
              {"router", loop_.address(1)},
              {"interface", "et-0/0/0"},
              {"address", "10.254.0.0/31"},
              {"backboneIp", "10.255.0.1"},
              {"switch", "sw-hou.example"},
              {"switchPort", "ge-0/0/1"},
              {"routerPort", "ge-0/0/2"},
              {"vlanId", 301}}},
            {"remote",
             {{"pop", "kc"},
              {"router", loop_.address(2)},
              {"interface", "et-0/0/1"},
              {"address", "10.254.0.1/31"},
              {"backboneIp", "10.255.0.2"}}}};
  }

  struct Answer {
    int status = 0;
    Json body;
  };
  // A request with the deployer key below "/api/deployer".
  Answer raw(std::string_view method, const std::string& path, std::string body = "") {
    // A verified report and a check are answered after the routers have been probed, so the
    // timeout has to cover both logins and their commands.
    HttpConnection c(daemon.port(), std::chrono::seconds(120));
    EXPECT_TRUE(c.connected());
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + key}};
    // The check route is posted without a body, and then no content type is sent either.
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto r = c.request(method, "/api/deployer" + path, headers, std::move(body));
    EXPECT_TRUE(r) << method << " " << path;
    if (!r) return {};
    return Answer{r->status, Json::parse(r->body, nullptr, false)};
  }
  // A null body stands for no body at all. Tests that need malformed JSON call raw() with the text
  // itself.
  Answer call(std::string_view method, const std::string& path, const Json& body = nullptr) {
    return raw(method, path, body.is_null() ? std::string() : body.dump());
  }
  Answer report(const std::string& code, const Json& body) { return call("POST", "/waves/" + code + "/report", body); }
  // The assertion returns from this helper alone, so a test continues after a failed creation and
  // fails again at its next expectation.
  void create(const std::string& code) {
    auto a = call("POST", "/waves", wave_body(code));
    ASSERT_EQ(a.status, 201) << a.body.dump();
  }

  Json record(const std::string& code) {
    // The comparison is exact and codes are stored in lower case, so callers pass "hou-kc" here
    // even when they sent "HOU-KC" in the request.
    for (const auto& r : call("GET", "/waves").body)
      if (r["wave"]["code"] == code) return r;
    // Indexing this null for "deploy_log" gives null again, so deploy_log() of an unknown code is
    // null rather than an error.
    return nullptr;
  }
  Json deploy_log(const std::string& code) { return record(code)["deploy_log"]; }

  std::vector<Json> log_lines(const std::string& msg) const {
    std::vector<Json> out;
    std::istringstream in(daemon.log());
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line, nullptr, false);
      // The type is tested first because value() throws on anything but an object, and a log line
      // that is not JSON parses to a discarded value.
      if (j.is_object() && j.value("message", "") == msg) out.push_back(j);
    }
    return out;
  }

  // The state file's inode and change time: a save renames a new file onto it.
  std::pair<std::uintmax_t, std::int64_t> state_identity() const {
    struct stat st {};
    ::stat(daemon.dir().file("state.json").c_str(), &st);
    // Seconds and nanoseconds are joined in one 64-bit number, so two saves in the same second
    // still compare as different.
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  }

  // Reads "wave.update" events until `want` of them carry `event`; every
  // event of the wave read on the way counts by name.
  std::map<std::string, int> wave_events(WsTestClient& ws, const std::string& code, const std::string& event,
                                         int want) {
    std::map<std::string, int> seen;
    // Indexing creates the entry at zero, so the loop also works before the first event of that
    // name. Reading stops at the last wanted event: anything sent after it is not counted, which
    // makes the order of the events part of what the callers test.
    while (seen[event] < want) {
      auto m = ws.wait_for(
          "wave.update", [&](const base::Json& j) { return j["data"]["code"] == code; }, std::chrono::seconds(60));
      // When no event comes within the timeout, the counts so far are returned and the caller's
      // expectations fail, instead of the test hanging.
      if (!m) break;
      ++seen[m->at("data").at("event").get<std::string>()];
    }
    return seen;
  }

  // Has to stay above the two routers: members are initialised in the order of their declaration,
  // and both routers take their address from it in the constructor.
  CaseLoopback loop_;
  RouterDaemon daemon;
  FakeRouter hou;
  FakeRouter kc;
  std::string key;
};

TEST_F(DeployerWaves, CreationStartsTurningUpWithOneEvent) {
  // The socket is open before the wave is created, otherwise the "created" event could pass before
  // anyone listens.
  WsTestClient ws(daemon.port(), {{"X-CV-Admin-Key", kRouterTestAdminKey}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  // Spaces around the code are dropped and the letters lowered: " HOU-KC " is stored as "hou-kc".
  auto a = call("POST", "/waves", wave_body(" HOU-KC "));
  ASSERT_EQ(a.status, 201) << a.body.dump();
  EXPECT_EQ(a.body["wave"]["code"], "hou-kc");
  EXPECT_EQ(a.body["wave"]["status"], "turning_up");
  // Every address was given in the body, so nothing was taken from the pools and the field is null
  // rather than an empty list.
  EXPECT_EQ(a.body["allocated"], nullptr);
  ASSERT_TRUE(a.body["ends"].contains("hou")) << a.body.dump();
  // The count belongs to the values in wave_body(); a change to that body or to the generated
  // commands can move it.
  EXPECT_EQ(a.body["ends"]["hou"]["router_commands"].size(), 33u);
  // Null although wave_body() names a switch for this end.
  EXPECT_EQ(a.body["ends"]["hou"]["switch"], nullptr);
  EXPECT_EQ(a.body["ends"]["kc"]["far_pop"], "hou");

  auto m = ws.wait_for(
      "wave.update", [](const base::Json& j) { return j["data"]["code"] == "hou-kc"; }, std::chrono::seconds(20));
  ASSERT_TRUE(m);
  // The whole object is compared, so an extra field in the event fails the test.
  EXPECT_EQ(m->at("data"), (base::Json{{"code", "hou-kc"}, {"event", "created"}}));

  const auto events = deploy_log("hou-kc");
  ASSERT_EQ(events.size(), 1u) << events.dump();
  EXPECT_EQ(events[0]["stage"], "plan_fetched");
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["message"], "wave created by deployer");
  EXPECT_EQ(events[0]["actor"], kWaveDeployerKeyName);
  // Creation concerns the whole wave, so the event leaves the field out instead of storing an
  // empty one.
  EXPECT_FALSE(events[0].contains("pop"));
  auto line = log_lines("Wave created via deployer API");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["wave"], "hou-kc");
  EXPECT_EQ(line[0]["by"], kWaveDeployerKeyName);
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("wave created by deployer"));

  // The plan again, under any case of the code; nothing was stored of it.
  auto plan = call("GET", "/waves/HOU-KC/plan");
  ASSERT_EQ(plan.status, 200) << plan.body.dump();
  EXPECT_EQ(plan.body["ends"], a.body["ends"]);
  EXPECT_EQ(plan.body["wave"], a.body["wave"]);
  // Which values came from the pools is told once, in the answer to the creation.
  EXPECT_FALSE(plan.body.contains("allocated"));
  EXPECT_EQ(call("GET", "/waves/nope/plan").body, (Json{{"error", "wave not found"}}));

  // A taken code: 409, the wave's log as it was.
  auto again = call("POST", "/waves", wave_body("hou-kc"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, (Json{{"error", "wave hou-kc already exists"}}));
  EXPECT_EQ(deploy_log("hou-kc"), events);

  // Blanks are filled from the pools and named.
  auto blank = wave_body("hou-dal");
  blank["remote"]["pop"] = "dal";
  blank["remote"].erase("backboneIp");
  blank["local"].erase("address");
  blank["remote"].erase("address");
  auto filled = call("POST", "/waves", blank);
  ASSERT_EQ(filled.status, 201) << filled.body.dump();
  EXPECT_EQ(filled.body["wave"]["status"], "turning_up");
  ASSERT_TRUE(filled.body["allocated"].is_array()) << filled.body.dump();
  EXPECT_FALSE(filled.body["allocated"].empty());
  // The plan has to be built after the pools were used, so that it shows the same loopback as the
  // stored wave.
  EXPECT_EQ(filled.body["ends"]["dal"]["backbone_ip"], filled.body["wave"]["remote"]["backboneIp"]);

  for (auto [body, status, error] : std::vector<std::tuple<std::string, int, std::string>>{
           {R"({"code": "a/b", "local": {"pop": "a"}, "remote": {"pop": "b"}})", 400,
            "code must be a short slug without spaces or slashes"},
           {"not json", 400, ""}}) {
    auto bad = raw("POST", "/waves", body);
    EXPECT_EQ(bad.status, status) << body;
    // The parser's own wording is not fixed by the test; for such a case the status is enough.
    if (!error.empty()) {
      EXPECT_EQ(bad.body, (Json{{"error", error}}));
    }
  }
  // No session or admin key opens the deployer group.
  EXPECT_EQ(daemon.call("POST", "/api/deployer/waves", wave_body("x-y")).status, 401);
  // Creating a wave and reading its plan must not contact a router.
  EXPECT_EQ(hou.connections() + kc.connections(), 0);
}

TEST_F(DeployerWaves, ReportsAreCheckedThenLogged) {
  create("hou-kc");
  // The log with just the creation in it; after all the refused reports it must still be equal to
  // this.
  const Json before = deploy_log("hou-kc");
  const std::string stages =
      "stage must be one of plan_fetched, router_applied, router_confirmed, switch_applied, verified, failed, live";
  struct Bad {
    std::string code;
    std::string body;
    int status;
    std::string error;
  };
  // The stage is matched exactly, so "Verified" is refused, although the wave code and the pop
  // ignore case. A null "ok" counts as missing, while false is a valid value, as the report after
  // this loop shows.
  for (const auto& c : std::vector<Bad>{
           {"hou-kc", R"({"stage": "Verified", "ok": true})", 400, stages},
           {"hou-kc", R"({"stage": "verified"})", 400,
            "Key: 'ok' Error:Field validation for 'ok' failed on the 'required' tag"},
           {"hou-kc", R"({"stage": "verified", "ok": null})", 400,
            "Key: 'ok' Error:Field validation for 'ok' failed on the 'required' tag"},
           {"hou-kc", R"({"ok": true})", 400,
            "Key: 'stage' Error:Field validation for 'stage' failed on the 'required' tag"},
           {"hou-kc", R"({"stage": "verified", "ok": "yes"})", 400, ""},
           {"hou-kc", R"({"stage": "verified", "ok": true, "pop": "xyz"})", 400, "pop is not an end of this wave"},
           {"hou-kc", "not json", 400, ""},
           {"nope", R"({"stage": "verified", "ok": true})", 404, "wave not found"},
       }) {
    SCOPED_TRACE(c.code + " " + c.body);
    auto a = raw("POST", "/waves/" + c.code + "/report", c.body);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(a.body, (Json{{"error", c.error}}));
    }
    EXPECT_TRUE(a.body.contains("error"));
  }
  EXPECT_EQ(deploy_log("hou-kc"), before);
  EXPECT_TRUE(log_lines("Deployer wave report").empty());

  // A failed verification is a report; nothing is probed for it.
  auto failed = report("HOU-KC", {{"pop", "HOU"}, {"stage", "verified"}, {"ok", false}, {"message", "ping lost"},
                                  {"output", "3 packets transmitted, 0 received"}});
  ASSERT_EQ(failed.status, 200) << failed.body.dump();
  EXPECT_EQ(failed.body["wave_status"], "turning_up");
  EXPECT_EQ(failed.body["health"]["state"], "unknown");
  auto empty_pop = report("hou-kc", {{"pop", ""}, {"stage", "router_applied"}, {"ok", true}});
  ASSERT_EQ(empty_pop.status, 200) << empty_pop.body.dump();

  const auto events = deploy_log("hou-kc");
  // The creation plus the two accepted reports makes three.
  ASSERT_EQ(events.size(), 3u) << events.dump();
  // The event holds the pop as the wave spells it, while the daemon's log line further down keeps
  // "HOU" as it was sent.
  EXPECT_EQ(events[1]["pop"], "hou");
  EXPECT_EQ(events[1]["stage"], "verified");
  EXPECT_EQ(events[1]["ok"], false);
  EXPECT_EQ(events[1]["actor"], kWaveDeployerKeyName);
  EXPECT_EQ(events[1]["message"], "ping lost");
  EXPECT_EQ(events[1]["output"], "3 packets transmitted, 0 received");
  // An empty pop is accepted and means the whole wave, so the event carries no such field.
  EXPECT_FALSE(events[2].contains("pop"));
  EXPECT_EQ(events[2]["stage"], "router_applied");
  EXPECT_EQ(hou.connections() + kc.connections(), 0);

  const auto lines = log_lines("Deployer wave report");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["wave"], "hou-kc");
  EXPECT_EQ(lines[0]["stage"], "verified");
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[0]["pop"], "HOU");
  EXPECT_EQ(lines[0]["by"], kWaveDeployerKeyName);
}

TEST_F(DeployerWaves, LongTextsAreCutAndTheLogKeepsFifty) {
  create("hou-kc");
  // Sends one report and returns the newest event, which stands at the end of the log.
  auto send = [&](const std::string& message, const std::string& output = "") {
    auto a = report("hou-kc", {{"stage", "router_applied"}, {"ok", true}, {"message", message}, {"output", output}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return deploy_log("hou-kc").back();
  };
  // The limits are 2048 bytes for a message and 16384 for an output. A text of exactly the limit
  // stays whole and gets no mark; one byte more is cut.
  EXPECT_EQ(send(std::string(3000, 'm'))["message"], std::string(2048, 'm') + kWaveCutMark);
  EXPECT_EQ(send(std::string(2048, 'm'))["message"], std::string(2048, 'm'));
  EXPECT_EQ(send("short", std::string(16385, 'o'))["output"], std::string(16384, 'o') + kWaveCutMark);

  // Three-byte characters across both limits: whole characters are kept,
  // and the state file is still written.
  std::string message(2047, 'm'), output(16383, 'o');
  // The message grows to 2047 + 30 = 2077 bytes. Byte 2048 is the first of a three-byte character,
  // so the cut has to step back to 2047. The output does the same at 16383.
  for (int i = 0; i < 10; ++i) {
    message += "\u20ac";
    output += "\u20ac";
  }
  const auto saved_before = state_identity();
  const auto cut = send(message, output);
  EXPECT_EQ(cut["message"], std::string(2047, 'm') + kWaveCutMark);
  EXPECT_EQ(cut["output"], std::string(16383, 'o') + kWaveCutMark);
  // Half a character would be invalid UTF-8, which has no place in JSON, so the test checks that a
  // new state file was really written and can be parsed.
  EXPECT_NE(state_identity(), saved_before);
  EXPECT_TRUE(Json::parse(daemon.state_text(), nullptr, false).is_object());
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr(std::string(2047, 'm') + kWaveCutMark));
  EXPECT_TRUE(log_lines("Failed to save state").empty());

  // 51 events in all: the creation's is gone.
  for (int i = 6; i <= 51; ++i) send("report " + std::to_string(i));
  auto events = deploy_log("hou-kc");
  ASSERT_EQ(events.size(), 50u);
  // With the creation dropped, the first report of this test, the 3000 bytes cut to 2048, is the
  // oldest one left.
  EXPECT_EQ(events.front()["message"], std::string(2048, 'm') + kWaveCutMark);
  EXPECT_EQ(events.back()["message"], "report 51");
  for (const auto& e : events) EXPECT_NE(e["stage"], "plan_fetched");
  daemon.restart();
  // The log must come back from the state file with the same events in the same order.
  EXPECT_EQ(deploy_log("hou-kc"), events);
}

TEST_F(DeployerWaves, AVerifiedReportOnAWaveFoundUpMakesItLive) {
  routers_see_the_wave_up();
  create("hou-kc");
  WsTestClient ws(daemon.port(), {{"X-CV-Admin-Key", kRouterTestAdminKey}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  auto a = report("hou-kc", {{"pop", "hou"}, {"stage", "verified"}, {"ok", true}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["wave_status"], "live");
  EXPECT_EQ(a.body["health"]["state"], "up");
  // The probe reports the address of the router it went through, here the local end of the wave.
  EXPECT_EQ(a.body["health"]["checked_via"], loop_.address(1));
  // Reading ends at "deploy:verified", so "status:live" is counted only if it was sent before that
  // event.
  auto seen = wave_events(ws, "hou-kc", "deploy:verified", 1);
  EXPECT_EQ(seen["status:live"], 1);
  EXPECT_EQ(seen["deploy:verified"], 1);
  EXPECT_EQ(record("hou-kc")["wave"]["status"], "live");
  auto line = log_lines("Wave verified up by control probe \u2014 now live");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["wave"], "hou-kc");
  // A live wave is never moved again.
  auto later = report("hou-kc", {{"pop", "kc"}, {"stage", "live"}, {"ok", true}});
  ASSERT_EQ(later.status, 200);
  EXPECT_EQ(later.body["wave_status"], "live");
  EXPECT_EQ(log_lines("Wave verified up by control probe \u2014 now live").size(), 1u);

  // A planned wave is neither probed nor moved.
  create("hou-kc-b");
  ASSERT_EQ(daemon.call("POST", "/api/waves/hou-kc-b/status", {{"status", "planned"}}).status, 200);
  // The probes of the first wave connected to both routers. Clearing their logs makes the zero
  // below speak for this report alone.
  hou.clear_log();
  kc.clear_log();
  auto planned = report("hou-kc-b", {{"pop", "hou"}, {"stage", "verified"}, {"ok", true}});
  ASSERT_EQ(planned.status, 200) << planned.body.dump();
  EXPECT_EQ(planned.body["wave_status"], "planned");
  EXPECT_EQ(planned.body["health"]["state"], "unknown");
  EXPECT_EQ(hou.connections() + kc.connections(), 0);
}

// Two verified reports, one from each end, arrive together. Both must be logged and answered with
// "live", but the move itself, with its event and its log line, may happen once.
TEST_F(DeployerWaves, ParallelReportsMoveTheWaveOnce) {
  routers_see_the_wave_up();
  create("hou-kc");
  WsTestClient ws(daemon.port(), {{"X-CV-Admin-Key", kRouterTestAdminKey}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  // Sized before the threads start, so each thread writes its own element and the vector is not
  // reallocated under them.
  std::vector<Answer> answers(2);
  {
    // The threads join when this block ends, which is why the answers can be read right after it
    // without a lock.
    std::vector<std::jthread> reporters;
    for (int i = 0; i < 2; ++i)
      reporters.emplace_back([&, i] {
        answers[i] = report("hou-kc", {{"pop", i == 0 ? "hou" : "kc"}, {"stage", "verified"}, {"ok", true}});
      });
  }
  for (const auto& a : answers) {
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["wave_status"], "live");
  }
  auto seen = wave_events(ws, "hou-kc", "deploy:verified", 2);
  EXPECT_EQ(seen["deploy:verified"], 2);
  EXPECT_EQ(seen["status:live"], 1);
  EXPECT_EQ(log_lines("Wave verified up by control probe \u2014 now live").size(), 1u);
}

// The check route does the same probe and move as a verified report, but without a report: the
// deploy log keeps its single creation event.
TEST_F(DeployerWaves, TheCheckRouteProbesMovesAndSaves) {
  routers_see_the_wave_up();
  create("hou-kc");
  WsTestClient ws(daemon.port(), {{"X-CV-Admin-Key", kRouterTestAdminKey}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();

  auto a = call("POST", "/waves/HOU-KC/check");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["wave_status"], "live");
  EXPECT_EQ(a.body["health"]["state"], "up");
  auto seen = wave_events(ws, "hou-kc", "status:live", 1);
  EXPECT_EQ(seen["status:live"], 1);
  // The check adds nothing to the log.
  EXPECT_EQ(deploy_log("hou-kc").size(), 1u);

  // A live wave is probed again; its health reaches the state file.
  hou.set_output("show isis adjacency", {.out = ""});
  // Just the IS-IS answer of one router has changed, while its interface and BGP session still
  // look up. The identity is taken before the second check so that the save can be recognised.
  const auto before = state_identity();
  auto again = call("POST", "/waves/hou-kc/check");
  ASSERT_EQ(again.status, 200) << again.body.dump();
  EXPECT_EQ(again.body["wave_status"], "live");
  // Health and status are separate: the probe turns the health to "zombie" while the wave stays
  // "live".
  EXPECT_EQ(again.body["health"]["state"], "zombie");
  EXPECT_NE(state_identity(), before);
  EXPECT_TRUE(Json::parse(daemon.state_text(), nullptr, false).is_object());
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("zombie"));
  EXPECT_EQ(call("POST", "/waves/nope/check").status, 404);
}

}  // namespace
}  // namespace cvbgp::test
