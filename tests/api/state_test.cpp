// The central state file through the admin server: what a save writes, what
// a restart on the same file finds back, and what becomes of a file that
// cannot be read.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "store/state.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// These tests start an admin server on a scratch directory, change its stores directly and call
// save() on its state file. The result is read back as raw JSON where key order or nulls matter,
// through store::decode_state where the records matter, or by a second server on the same
// directory, which stands for a restart. Loading happens while the server is constructed, so a
// prepared file, a log capture or a failing speaker has to be in place before that. The last test
// makes the same save from inside a request handler.
const auto kNoListener = test::AdminServerOptions{.listen = false};

// Reads in binary so the bytes compare exactly. A file that can't be opened gives an empty string,
// not an error, so a missing file shows up later as a failed parse or comparison.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed at the end of the statement, so a server started
// right after it finds the full text.
void write_text(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Keeps the order in which the document iterates. The list expected from it is not alphabetical,
// so the comparison also pins the order in which the sections are written.
std::vector<std::string> keys_of(const base::Json& doc) {
  std::vector<std::string> out;
  for (const auto& [k, v] : doc.items()) out.push_back(k);
  return out;
}

// Matches on the prefix and leaves the rest of the name open, so the tests don't depend on how the
// suffix is formed.
std::vector<std::filesystem::path> damaged_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with("state.json.damaged-")) out.push_back(e.path());
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  return test::eventually(done, limit);
}

bool has_group(const std::vector<policy::CommunityGroup>& groups, const std::string& id) {
  return std::ranges::any_of(groups, [&](const auto& g) { return g.id == id; });
}

TEST(StateSave, FirstSaveOfAFreshStart) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), kNoListener);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json")) << "the load never writes";

  admin.server().state_file().save();
  ASSERT_TRUE(std::filesystem::exists(dir / "state.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "state.json").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode. Owner-only access matters because this file can
  // hold neighbour passwords and SNMP communities, as the sample in
  // SectionsOfStoresNotYetPresentSurviveASave does.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto doc = base::Json::parse(read_text(dir / "state.json"));
  // The seeded BGP policy templates, the wave pools and the background-sync
  // settings are written; an empty deploy-template library is not.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"edges", "fabrics", "static_routes", "communities", "policy_rules",
                                                    "wave_ipam", "bgp_templates", "shared_sync"}));
  // A start without a file gives a debounce of 45 seconds. A file whose section lacks the key ends
  // up with 10 instead, as the section-survival test below expects.
  EXPECT_EQ(doc["shared_sync"], (base::Json{{"enabled", true}, {"interval_minutes", 60}, {"debounce_seconds", 45}}));
  EXPECT_EQ(doc["bgp_templates"].size(), 4u);
  // Empty stores are written as [], not as null or a missing key.
  EXPECT_EQ(doc["edges"], base::Json::array());
  EXPECT_EQ(doc["fabrics"], base::Json::array());
  // Compared with the live store, so the number of seeded groups can change without touching this
  // test. The 8 rules are a fixed number, repeated in the damaged-file test.
  EXPECT_EQ(doc["communities"].size(), admin.server().stores().community_store.list_groups().size());
  EXPECT_EQ(doc["policy_rules"].size(), 8u);
}

TEST(StateSave, ChangesComeBackAfterARestart) {
  test::ScratchDir dir;
  {
    // The inner block ends this server before the second one starts, so what the second one knows
    // beyond its seeds can come from the file alone.
    test::RunningAdminServer admin(dir.path(), kNoListener);
    auto& s = admin.server();
    s.stores().fabrics.put({.id = "fab-1", .name = "South", .description = "Texas POPs"});
    ASSERT_TRUE(admin.bgp().add_edge(base::Context::background(),
                                     {.id = "edge-hou", .name = "Houston", .short_name = "hou", .is_enabled = false}));
    s.stores().community_store.create_group({.id = "custom", .name = "Custom", .range_start = 900, .range_end = 999});

    // This is a copy: the new name and priority reach the engine through set(), which replaces the
    // rule with the same id.
    auto changed = *s.stores().policy_engine.get("default-blackhole");
    changed.name = "Blackhole, renamed";
    changed.priority = 7;
    s.stores().policy_engine.set(changed);
    // The saved file will lack this rule, but the next start seeds the defaults again and lays the
    // saved rules over them. The removal is therefore undone by a restart, while the edit to
    // default-blackhole wins over its seed.
    s.stores().policy_engine.remove("default-no-cogent");
    // Conditions and actions are left empty on purpose: the save writes them as null, and the load
    // has to turn null back into empty values.
    s.stores().policy_engine.set({.id = "bare", .name = "Bare", .direction = "import"});
    s.state_file().save();

    auto doc = base::Json::parse(read_text(dir / "state.json"));
    auto bare = std::ranges::find_if(doc["policy_rules"], [](const base::Json& r) { return r["id"] == "bare"; });
    ASSERT_NE(bare, doc["policy_rules"].end());
    EXPECT_TRUE((*bare)["conditions"].is_null());
    EXPECT_TRUE((*bare)["actions"].is_null());
  }

  test::RunningAdminServer again(dir.path(), kNoListener);
  auto& s = again.server();
  // Whole records are compared, so a field dropped by either the save or the load fails here too.
  EXPECT_EQ(s.stores().fabrics.list(),
            (std::vector<bgp::Fabric>{{.id = "fab-1", .name = "South", .description = "Texas POPs"}}));
  auto edges = again.bgp().list_edges(base::Context::background());
  ASSERT_TRUE(edges);
  ASSERT_EQ(edges->size(), 1u);
  EXPECT_EQ(edges->front().short_name, "hou");
  EXPECT_TRUE(has_group(s.stores().community_store.list_groups(), "custom"));

  auto renamed = s.stores().policy_engine.get("default-blackhole");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Blackhole, renamed");
  EXPECT_EQ(renamed->priority, 7);
  EXPECT_TRUE(s.stores().policy_engine.get("default-no-cogent")) << "a deleted seeded rule is back after a restart";
  auto bare = s.stores().policy_engine.get("bare");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->conditions.empty());
  EXPECT_TRUE(bare->actions.empty());
}

TEST(StateSave, SectionsOfStoresNotYetPresentSurviveASave) {
  test::ScratchDir dir;
  // The customers and routers sections are not touched by this test, so a save that wrote just
  // what it manages itself would drop them. The shared_sync section leaves out debounce_seconds to
  // show that a default is filled in.
  const std::string original = R"({
    "edges": [], "fabrics": [],
    "static_routes": [{"id": "sr-1", "prefix": "198.51.100.0/24", "edge_ids": ["e1"], "local_pref": 120, "is_active": true}],
    "communities": [],
    "customers": [{"id": "cust-1", "name": "Acme", "peer_asn": 64512, "password": "s3cret", "neighbor_ips": ["192.0.2.9"]}],
    "routers": [{"id": "rtr-1", "name": "mx1", "host": "192.0.2.1", "port": 22, "snmp_community": "c0mm"}],
    "shared_sync": {"enabled": false, "interval_minutes": 5}
  })";
  write_text(dir / "state.json", original);
  // Decoded from the literal, not from the file, so the reference can't be affected by the
  // server's save.
  auto before = store::decode_state(original);
  ASSERT_TRUE(before);
  {
    test::RunningAdminServer admin(dir.path(), kNoListener);
    admin.server().state_file().save();
  }
  auto after = store::decode_state(read_text(dir / "state.json"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->static_routes, before->static_routes);
  EXPECT_EQ(after->customers, before->customers);
  EXPECT_EQ(after->routers, before->routers);
  // The background sync reads its section now, and writes it back whole.
  EXPECT_EQ(base::Json::parse(after->shared_sync),
            (base::Json{{"enabled", false}, {"interval_minutes", 5}, {"debounce_seconds", 10}}));
}

TEST(StateLoad, AnUnreadableFileIsKeptAsideAndNeverOverwritten) {
  // Each text fails at a different point: nothing to parse, JSON that ends inside a string, text
  // that is no JSON at all, and valid JSON with an object where the edges array belongs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"cut off", R"({"edges": [{"id": "e1", "name": "Hou)"},
      {"not json", "state, but not as we know it"},
      {"wrong type", R"({"edges": {"id": "e1"}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Created before the server, because the load error is logged during construction, and anew
    // for each case, so that the count of 1 holds every time.
    test::LogCapture logs(base::log::Level::info);
    test::ScratchDir dir;
    write_text(dir / "state.json", text);
    {
      test::RunningAdminServer admin(dir.path(), {.listen = false, .delayed_start = 10ms});
      EXPECT_EQ(logs.with_message("Failed to load state").size(), 1u);
      EXPECT_EQ(admin.server().stores().policy_engine.list().size(), 8u) << "seeded contents only";
      // This save is the risky moment: the damaged text sits under the name the save writes to.
      // The checks after the block expect it byte for byte in one file set aside, with a fresh
      // state.json in its place.
      admin.server().state_file().save();
      // Ten times the 10 ms delay, so a task scheduled despite the failed load would have logged
      // by now.
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(logs.with_message("Triggering delayed fabric policy rebuild").empty()) << "no delayed task";
    }
    auto kept = damaged_files(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_text(kept.front()), text);
    auto saved = store::decode_state(read_text(dir / "state.json"));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_FALSE(saved->communities.empty());
  }
}

TEST(StateLoad, TheDelayedTaskRunsOnceAfterASuccessfulLoad) {
  test::LogCapture logs(base::log::Level::info);
  test::ScratchDir dir;  // no file: a successful load
  test::RunningAdminServer admin(dir.path(), {.listen = false, .delayed_start = 20ms});
  ASSERT_TRUE(wait_for([&] { return !logs.with_message("Applying policy rules to BGP speaker").empty(); }));
  // Once the first run is seen, waits another five delays of 20 ms so that a repeated run would
  // have time to log.
  std::this_thread::sleep_for(100ms);
  // Collects the two messages in the order logged. A second run would make the list four entries
  // long, and a wrong order would fail as well.
  std::vector<std::string> order;
  for (const auto& e : logs.events()) {
    const std::string m = e.value("message", "");
    if (m == "Triggering delayed fabric policy rebuild" || m == "Applying policy rules to BGP speaker") order.push_back(m);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Triggering delayed fabric policy rebuild",
                                             "Applying policy rules to BGP speaker"}));
}

TEST(StateLoad, AnEdgeWhoseNeighbourFailsIsLoggedAndKept) {
  test::LogCapture logs(base::log::Level::info);
  test::ScratchDir dir;
  write_text(dir / "state.json", R"({"edges": [{"id": "edge-ord", "name": "Chicago", "short_name": "ord",
      "peer_ip": "192.0.2.20", "asn": 65000, "is_enabled": true}]})");
  test::RunningAdminServer admin(dir.path(), {.listen = false, .prepare_speaker = [](test::FakeSpeaker& sp) {
                                                // Set through prepare_speaker because the edges are
                                                // restored while the server is constructed; setting
                                                // it afterwards would be too late.
                                                sp.fail("add_peer", "peer refused", -1);
                                              }});
  auto failed = logs.with_message("Failed to restore edge");
  ASSERT_EQ(failed.size(), 1u);
  // The log names the edge by its short name, not by its id.
  EXPECT_EQ(failed[0]["edge"], "ord");
  auto edges = admin.bgp().list_edges(base::Context::background());
  ASSERT_TRUE(edges);
  ASSERT_EQ(edges->size(), 1u);
  EXPECT_EQ(edges->front().id, "edge-ord");
}

TEST(StateSave, FiftyConcurrentChangesAllReachTheFile) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), kNoListener);
  auto& s = admin.server();
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    // The index is captured by value, since the loop changes i while the threads run. Even numbers
    // create groups and odd ones fabrics, 25 of each, so two stores change during the saves.
    writers.emplace_back([&s, i] {
      const std::string id = "g" + std::to_string(i);
      if (i % 2 == 0)
        s.stores().community_store.create_group({.id = id, .name = id});
      else
        s.stores().fabrics.put({.id = id, .name = id});
      // Each thread saves after its own change. The file can hold all 50 at the end only if no
      // save replaces a newer state with an older snapshot.
      s.state_file().save();
    });
  }
  for (auto& t : writers) t.join();

  auto saved = store::decode_state(read_text(dir / "state.json"));
  ASSERT_TRUE(saved) << saved.error().message();
  for (int i = 0; i < 50; ++i) {
    const std::string id = "g" + std::to_string(i);
    if (i % 2 == 0)
      EXPECT_TRUE(has_group(saved->communities, id)) << id;
    else
      EXPECT_TRUE(std::ranges::any_of(saved->fabrics, [&](const auto& f) { return f.id == id; })) << id;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
}

TEST(StateSave, AFailedSaveIsLoggedAndChangesNothing) {
  test::LogCapture logs(base::log::Level::info);
  test::ScratchDir dir;
  write_text(dir / "blocker", "a file where the state directory should be");
  // The parent of this path is a regular file, so the temp file can't be created whatever rights
  // the test runs with. A permission bit would not stop root.
  test::RunningAdminServer admin(dir.path(), {.listen = false, .state_file = dir / "blocker/state.json"});
  // The failure doesn't reach the caller: the log entry is where it can be seen.
  admin.server().state_file().save();
  auto failed = logs.with_message("Failed to save state");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].value("error", "").find("writing temp state file"), std::string::npos) << failed[0].dump();
  EXPECT_EQ(read_text(dir / "blocker"), "a file where the state directory should be");
}

TEST(StateSave, ARequestTaskSavesOnThePool) {
  test::ScratchDir dir;
  test::RunningAdminServer admin(dir.path(), kNoListener);
  auto& s = admin.server();
  // Starts with every guard refusing and opens the api one, which passes each request straight on.
  Guards g = Guards::refuse_all();
  g.api = [](http::Request&, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    co_return co_await next();
  };
  s.set_guards(std::move(g));
  base::WorkerPool& pool = admin.pool();
  // The route is added before listening starts. It is registered without the /api prefix, which
  // comes from Access::api, as the request below shows.
  s.route_table().add(Access::api, http::Verb::post, "/fabrics-test",
                      [&s, &pool](http::Request& req) -> boost::asio::awaitable<http::Response> {
                        s.stores().fabrics.put({.id = std::string(req.body()), .name = "via HTTP"});
                        // The blocking file write runs on the worker pool instead of the
                        // coroutine's own thread. Awaiting it puts the 201 after the save, so the
                        // test may read the file as soon as the answer arrives.
                        co_await pool.run([&s] { s.state_file().save(); });
                        co_return http::json(http::Status::created, {{"status", "created"}});
                      });
  admin.start_listening();

  auto r = test::http_request(admin.port(), "POST", "/api/fabrics-test", {}, "fab-http");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  auto saved = store::decode_state(read_text(dir / "state.json"));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->fabrics, (std::vector<bgp::Fabric>{{.id = "fab-http", .name = "via HTTP"}}));
}

}  // namespace
}  // namespace cvbgp::api
