// The admin server's stores as sections of the state file: the document they
// write, the order they restore in, and the sections their stores could not
// parse.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/json.hpp"
#include "base/json_text.hpp"
#include "base/time.hpp"
#include "bgp/server.hpp"
#include "store/state.hpp"
#include "support/eventually.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// The document as the admin server used to gather it by hand, store by
// store, over the sections no store holds: the registered sections must
// write exactly these bytes.
std::string gathered_by_hand(Server& s, bgp::Server& bgp, const store::State& carried) {
  // Starting from the carried document keeps the sections that get no assignment below; each
  // assignment replaces one section with what its store holds now. A section that gains a store
  // needs a line here too, or the carried contents are compared instead of the store's.
  store::State doc = carried;
  doc.edges = bgp.list_edges(base::Context::background()).value();
  doc.fabrics = s.stores().fabrics.list();
  doc.static_routes = s.stores().static_routes.list_routes();
  doc.communities = s.stores().community_store.list_groups();
  doc.policy_rules = store::convert_policy_rules(s.stores().policy_engine.list());
  doc.deploy_templates = s.stores().deploy_templates.export_section();
  doc.bgp_templates = s.stores().bgp_templates.export_section();
  doc.routers = s.stores().routers.export_section();
  doc.customers = s.stores().customers.export_section();
  doc.deployments = s.stores().deploy_engine.list();
  // The loop below appends, so without this the tokens already in the carried document would stand
  // beside the exported ones.
  doc.adoptions.clear();
  for (const auto& t : s.stores().adoptions.export_tokens()) doc.adoptions.push_back(to_token_data(t));
  doc.router_bgp = s.stores().router_bgp.export_section();
  doc.shared_lists = s.stores().shared_lists.export_section();
  doc.shared_filters = s.stores().shared_filters.export_section();
  doc.shared_sync = s.stores().shared_sync.export_section();  // always written
  doc.revoked_sessions = s.stores().session_revocations.export_section();
  // A "waves" section the registry could not read stays as it was.
  if (!s.stores().waves.load_failed()) doc.waves = s.stores().waves.export_section();
  doc.wave_ipam = s.stores().wave_ipam.export_section();
  doc.deployer_keys = s.stores().deployer_keys.export_section();
  return store::encode_state(doc).value();
}

// A file with every section filled: what the stores hold after a while, put
// there through the stores, plus sections of stores the admin server does
// not have yet.
std::string every_section_file(const std::filesystem::path& dir) {
  {
    // The server lives only inside these braces. It is gone before state.json is read and edited
    // below, so it cannot write the file again afterwards.
    test::RunningAdminServer admin(dir.string(), {.listen = false});
    auto& s = admin.server();
    const auto ctx = base::Context::background();
    EXPECT_TRUE(admin.bgp().add_edge(ctx, {.id = "edge-hou-1", .name = "Houston", .short_name = "hou",
                                           .peer_ip = "192.0.2.10", .asn = 65000, .is_enabled = false,
                                           .fabric_id = "fab-1", .api_secret = "s3cret"}));
    s.stores().fabrics.put({.id = "fab-1", .name = "South", .description = "Texas\nPOPs"});
    s.stores().community_store.create_group({.id = "custom", .name = "Custom", .range_start = 900, .range_end = 999});
    s.stores().policy_engine.set({.id = "bare", .name = "Bare", .direction = "import", .priority = -2});
    s.stores().deploy_templates.put("edge-base", "line one\nline two\n", "ops@example.net");
    s.stores().bgp_templates.put({.name = "custom-peer", .role = "peer", .description = "Ours"});
    s.stores().routers.import({{.id = "rtr-1", .name = "mx1", .host = "192.0.2.1", .port = 22}});
    // An hour ahead, as with the adoption token below, so that the entry is still current when a
    // test restarts a server on this file.
    s.stores().session_revocations.revoke(std::string(64, 'c'), base::unix_seconds(base::now()) + 3600, 0);
    s.stores().deployer_keys.mint("laptop", "ops@example.net");
    EXPECT_TRUE(s.stores().router_bgp.mutate("rtr-1", [](routerbgp::Intent& in) -> base::Result<void> {
      // This number needs all 32 bits unsigned; a signed 32-bit integer ends at 2147483647. It
      // would come back changed if any step on the way to the file and back narrowed it.
      in.local_asn = 4200000000u;
      return {};
    }));
    s.stores().deploy_engine.import(
        {{.id = "dep-1", .name = "Houston", .status = "deployed", .steps = {{.name = "connect", .status = "ok"}}}});
    s.stores().adoptions.import({{.token = std::string(32, 'a'),
                                  .edge_id = "edge-aus-1",
                                  .name = "Austin",
                                  .short_name = "aus",
                                  .secret = std::string(48, 'b'),
                                  .expires_at = base::now() + std::chrono::hours(1)}});
    SharedList list{.name = "l1", .prefixes = {"192.0.2.0/24"}, .source = "manual", .created_at = base::now()};
    // A sync result per router puts a nested map with a time of its own into the section, so the
    // round trip covers more than flat fields. The filter below gets one as well.
    list.router_status["rtr-1"] = {.status = "synced", .added = 1, .checked_at = base::now()};
    s.stores().shared_lists.put(list);
    SharedFilter filter{.name = "f1",
                        .family = "inet",
                        .terms = {{.name = "A", .then = {"accept"}}},
                        .attachments = {{.router_id = "rtr-1", .interface = "lo0.0", .direction = "input"}},
                        .source = "manual",
                        .created_at = base::now()};
    filter.router_status["rtr-1"] = {.status = "pending", .detail = "filter edited since last sync", .checked_at = base::now()};
    s.stores().shared_filters.put(filter);
    // The file is read right after this block, so the save is requested here, once every store has
    // its records.
    s.state_file().save();
  }
  // The sections set below replace whatever the server wrote under those keys. They are written as
  // plain JSON, and the final decode and encode brings the whole text into the form a save
  // produces, which the byte comparison in the first test depends on.
  auto doc = base::Json::parse(test::read_file((dir / "state.json").string()));
  doc["static_routes"] = base::Json::parse(R"([{"id": "sr-1", "prefix": "198.51.100.0/24", "edge_ids": ["edge-hou-1"],
                                                "local_pref": 120, "is_active": false}])");
  doc["customers"] = base::Json::parse(R"([{"id": "cust-1", "name": "Acme", "peer_asn": 64512, "password": "pw"}])");
  doc["waves"] = base::Json::parse(R"({"W-1": {"status": "live", "mtu": 9000}})");
  doc["wave_ipam"] = base::Json::parse(R"({"ptp_pool": "10.1.0.0/24", "loopback_pool": "10.2.0.0/24"})");
  doc["shared_sync"] = base::Json::parse(R"({"enabled": false, "interval_minutes": 5, "debounce_seconds": 10})");
  // Through the typed document, so that the file is one the daemon could have written.
  return store::encode_state(store::decode_state(doc.dump()).value()).value();
}

TEST(StateSections, WriteTheDocumentTheStoresWroteBefore) {
  struct Case {
    const char* name;
    bool filled;
  };
  // The fresh start covers what empty stores write, the filled file what a restart keeps. Each
  // case has its own directory, so neither sees the other's file.
  for (const auto& c : {Case{"a fresh start", false}, Case{"a file with every section filled", true}}) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const std::string path = (dir.path() / "state.json").string();
    std::string input;
    if (c.filled) {
      input = every_section_file(dir.path());
      // every_section_file() leaves the state.json of its own server in this directory. The
      // finished text has to replace it before the next server starts and loads it.
      test::write_file(path, input);
    }
    test::RunningAdminServer admin(dir.path().string(), {.listen = false});
    admin.server().state_file().save();
    const std::string saved = test::read_file(path);
    // The carried document comes from the input, not from the saved file; otherwise a section lost
    // by the save would be missing on both sides and go unnoticed.
    const auto carried = c.filled ? store::decode_state(input).value() : store::State{};
    // Compares text, not parsed values, so the order of keys and the layout count as well.
    EXPECT_EQ(saved, gathered_by_hand(admin.server(), admin.bgp(), carried));
    if (c.filled) {
      EXPECT_EQ(saved, input) << "a restart writes back the file it loaded";
      // Nineteen is the number of sections that gathered_by_hand() assigns, with waves among them.
      // The count catches a section that is absent from the input and the saved file alike, which
      // the comparisons above would let through.
      EXPECT_EQ(base::Json::parse(saved).size(), 19u) << saved;
    }
  }
}

// The restore lines follow the order the records depend on.
TEST(StateSections, RestoreInTheOrderOfTheirDependencies) {
  test::ScratchDir dir;
  const std::string file = every_section_file(dir.path());
  test::write_file((dir.path() / "state.json").string(), file);
  // Created after every_section_file() has returned, so the log lines of the server used there are
  // not captured, and before the server whose restore is checked.
  test::LogCapture logs(base::log::Level::info);
  test::RunningAdminServer admin(dir.path().string(), {.listen = false});
  std::vector<std::string> restored;
  for (const auto& e : logs.events()) {
    const std::string m = e.value("message", "");
    // The leading space makes "restored" a separate last word. Lines are collected in the order
    // the log holds them, which is what makes the comparison below a check of order.
    if (m.ends_with(" restored")) restored.push_back(m);
  }
  // Comparing whole vectors also fails on a missing, extra or repeated line. Sections that log no
  // such line, such as edges and static routes, do not appear here; the two counts below cover
  // those.
  EXPECT_EQ(restored, (std::vector<std::string>{"Customers restored", "Routers restored", "Policy rules restored", "Adoption tokens restored",
                                                "Deployments restored", "Deployer keys restored", "Deploy templates restored",
                                                "Router BGP intents restored", "BGP policy templates restored",
                                                "Shared prefix-lists restored", "Shared firewall filters restored",
                                                "Ended sessions restored"}));
  auto loaded = logs.with_message("State loaded from disk");
  ASSERT_EQ(loaded.size(), 1u);
  // One edge was added through the server and one static route was written in as JSON by
  // every_section_file().
  EXPECT_EQ(loaded[0]["edges"], 1);
  EXPECT_EQ(loaded[0]["static_routes"], 1);
}

// A raw section its store cannot parse stays in the file as it was until
// that store next changes; then the store's contents replace it.
TEST(StateSections, ASectionItsStoreCannotParseIsWrittenBackUntilTheStoreChanges) {
  struct Case {
    const char* key;
    const char* text;
    const char* log;
    // Makes one small change to the store that rejected the section, which is what lets its
    // contents take over at the next save.
    std::function<void(Server&)> change;
    const char* changed;  // in the section after the change
  };
  // Each text is valid JSON of the wrong shape, so the document as a whole decodes and just the
  // one store rejects its part. Every text contains the word "unreadable", which the last check of
  // the loop searches for.
  const Case cases[] = {
      {"router_bgp", R"({"rtr-1": {"local_asn": "unreadable"}})", "Failed to parse persisted router BGP intents",
       [](Server& s) {
         // The callback leaves the intent as it was given. Going through mutate() successfully is
         // enough to add rtr-2 and count as a change.
         EXPECT_TRUE(
             s.stores().router_bgp.mutate("rtr-2", [](routerbgp::Intent&) -> base::Result<void> { return {}; }));
       },
       "rtr-2"},
      {"deploy_templates", R"({"unreadable": "not a list"})", "Failed to parse persisted templates",
       [](Server& s) { s.stores().deploy_templates.put("fresh", "x", "ops"); }, "fresh"},
      {"bgp_templates", R"(["unreadable", "not an object"])", "Failed to parse persisted BGP templates",
       [](Server& s) { s.stores().bgp_templates.put({.name = "ours", .role = "peer"}); }, "ours"},
      {"shared_lists", R"({"L": {"prefixes": "unreadable"}})", "Failed to parse persisted shared prefix-lists",
       [](Server& s) {
         SharedList l{.name = "FRESH", .prefixes = {"10.0.0.0/8"}};
         s.stores().shared_lists.put(l);
       },
       "FRESH"},
      {"shared_filters", R"({"F": {"terms": "unreadable"}})", "Failed to parse persisted shared firewall filters",
       [](Server& s) {
         SharedFilter f{.name = "FRESH", .family = "inet", .terms = {{.name = "A", .then = {"accept"}}}};
         s.stores().shared_filters.put(f);
       },
       "FRESH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    test::LogCapture logs(base::log::Level::info);
    test::ScratchDir dir;
    const std::string path = (dir.path() / "state.json").string();
    // The first piece ends with the opening quote of the key. For router_bgp the result is
    // {"edges": [], "router_bgp": {"rtr-1": ...}}, a document with one good section beside the bad
    // one.
    test::write_file(path, std::string(R"({"edges": [], ")") + c.key + "\": " + c.text + "}");
    // The short delay keeps the wait for the rebuild below brief.
    test::RunningAdminServer admin(dir.path().string(), {.listen = false, .delayed_start = std::chrono::milliseconds(10)});
    EXPECT_EQ(logs.with_message(c.log).size(), 1u);
    EXPECT_TRUE(logs.with_message("Failed to load state").empty()) << "the other sections load";
    // The rebuild is scheduled after a load that succeeded, and the last test expects none after a
    // failed one. It runs on a timer, so the check has to poll.
    EXPECT_TRUE(test::eventually([&] { return !logs.with_message("Triggering delayed fabric policy rebuild").empty(); }));

    admin.server().state_file().save();
    auto saved = store::decode_state(test::read_file(path)).value();
    // The input stands on one line while the saved file is indented, so the expected text is laid
    // out the same way first. Only the layout may differ, not the contents.
    EXPECT_EQ(store::section_json(saved, c.key).value(), base::reindent_json(c.text, 1).value());
    // Saves again without a change in between: writing the kept text once must not use it up.
    admin.server().state_file().save();
    EXPECT_EQ(store::section_json(store::decode_state(test::read_file(path)).value(), c.key).value(),
              base::reindent_json(c.text, 1).value())
        << "every save until the store changes";

    c.change(admin.server());
    admin.server().state_file().save();
    saved = store::decode_state(test::read_file(path)).value();
    const auto now = store::section_json(saved, c.key).value();
    EXPECT_NE(now.find(c.changed), std::string::npos) << now;
    // Together with the check above this shows replacement, not merging: the new entry is there
    // and nothing of the rejected text remains beside it.
    EXPECT_EQ(now.find("unreadable"), std::string::npos) << now;
  }
}

// A list section that does not decode fails the whole load, also when it is
// the last one restored: nothing before it reaches a store.
TEST(StateSections, ALateListSectionThatDoesNotDecodeImportsNothing) {
  test::LogCapture logs(base::log::Level::info);
  test::ScratchDir dir;
  // Only deployments is wrong, an object where a list belongs. The other sections are well formed,
  // so if anything were imported before the failure, it would show up in its store. A bad
  // bgp_templates section, by contrast, would have failed alone, as in the test above.
  const std::string text = R"({"edges": [{"id": "e1", "short_name": "x"}], "fabrics": [{"id": "f1"}],
                               "bgp_templates": {"t": {"role": "peer"}}, "deployments": {"id": "d1"}})";
  test::write_file((dir.path() / "state.json").string(), text);
  test::RunningAdminServer admin(dir.path().string(), {.listen = false, .delayed_start = std::chrono::milliseconds(10)});
  // One failure for the whole document, where the test above gets a message from a single store
  // and no failed load.
  EXPECT_EQ(logs.with_message("Failed to load state").size(), 1u);
  auto& s = admin.server();
  EXPECT_TRUE(admin.bgp().list_edges(base::Context::background()).value().empty());
  EXPECT_TRUE(s.stores().fabrics.list().empty());
  EXPECT_TRUE(s.stores().bgp_templates.list().empty()) << "not even the built-ins: load never ran";
  // That a line never comes cannot be polled for, so the test waits ten times the start delay of
  // 10 ms, long enough for a scheduled rebuild to have logged.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(logs.with_message("Triggering delayed fabric policy rebuild").empty());
}

}  // namespace
}  // namespace cvbgp::api
